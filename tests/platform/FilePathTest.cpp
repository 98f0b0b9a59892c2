// Paths that keep the file system's bytes, regular-file opening and the replacing write.
#include "HostileFolder.h"
#include "WriteFaults.h"
#include "platform/FilePath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    struct stat st
    {};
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

/// Writes text to path; pfnBeforeEnd, when set, runs once the text is flushed and decides the
/// writer's result.
bool WriteText(const QString& path, LinkAtPath link, const std::string& text, WriteError* pError = nullptr,
               const std::function<bool()>& pfnBeforeEnd = {})
{
    return WriteFileReplacing(
        path, link,
        [&](std::FILE* pStream) {
            const bool ok = std::fwrite(text.data(), 1, text.size(), pStream) == text.size();
            return pfnBeforeEnd ? std::fflush(pStream) == 0 && pfnBeforeEnd() && ok : ok;
        },
        pError);
}

} // namespace

TEST(FilePathTest, EveryByteStringSurvivesTheRoundTrip)
{
    const std::string cases[] = {
        "/tmp/plain.dcm",
        "/tmp/caf\xC3\xA9/\xE2\x82\xAC\xF0\x9F\x98\x80.dcm", // valid UTF-8, 2, 3 and 4 bytes
        "/tmp/caf\xE9.dcm",                                  // Latin-1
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
    EXPECT_EQ(Bytes(FilePathFromUrl(QUrl::fromLocalFile(QStringLiteral("/tmp/caf\u00E9.dcm")))),
              "/tmp/caf\xC3\xA9.dcm");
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
    // Opened without blocking (a FIFO would wait for a writer), read from as usual.
    const int flags = fcntl(fd, F_GETFL);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    close(fd);
    QFile link(DecodeFilePath(root + "/link.dcm"));
    ASSERT_TRUE(OpenRegularFile(link));
    EXPECT_EQ(link.readAll(), QByteArray("bytes"));
    // The status of the file opened (through the link) comes with it, and the stream reads it.
    struct stat status
    {};
    struct stat named
    {};
    ASSERT_EQ(stat((root + "/caf\xE9.dcm").c_str(), &named), 0);
    std::FILE* stream = OpenRegularFileStream(DecodeFilePath(root + "/link.dcm"), &status);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_ino, named.st_ino);
    EXPECT_EQ(status.st_size, 5);
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, stream), 5u);
    EXPECT_STREQ(text, "bytes");
    std::fclose(stream);
    for (const char* name : {"/fifo.dcm", "", "/missing.dcm"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OpenRegularFileStream(DecodeFilePath(root + name)), nullptr); // "" is the folder
        QFile file(DecodeFilePath(root + name));
        EXPECT_FALSE(OpenRegularFile(file));
    }
}

// A link at the path is replaced (its target untouched) or written through, as asked; new files
// follow the umask, replaced ones keep their bits; the temporary name is cut to fit, so a name
// of the longest length the system allows is written; failures leave nothing behind.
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
    struct stat st
    {};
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

// What a writer gives the stream arrives whole, however its length falls against the stream's
// buffer (a short file leaves in one write, a long one passes the buffer by): new files,
// replaced ones and those written in place (a second hard link), and a file written by a writer
// that is itself in the middle of writing another.
TEST(FilePathTest, ContentOfEveryLengthArrivesWhole)
{
    const TempFolder dir;
    const std::string& root = dir.root;
    const QString folder = DecodeFilePath(root);
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    // The content in pieces: small writes that fill the buffer a little at a time, then one
    // write of the rest.
    const auto writeInPieces = [](std::FILE* pStream, const std::string& text) {
        const std::size_t small = std::min<std::size_t>(text.size(), 3000);
        for (std::size_t at = 0; at < small; at += 1000) {
            const std::size_t n = std::min<std::size_t>(1000, small - at);
            if (std::fwrite(text.data() + at, 1, n, pStream) != n)
                return false;
        }
        return std::fwrite(text.data() + small, 1, text.size() - small, pStream) == text.size() - small;
    };
    const std::size_t lengths[] = {0, 1, 4095, 4096, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 7};
    int n = 0;
    for (const std::size_t length : lengths) {
        SCOPED_TRACE(length);
        std::string text(length, '\0');
        for (std::size_t i = 0; i < length; ++i)
            text[i] = static_cast<char>((i * 131 + length) % 251);
        const std::string name = "/f" + std::to_string(n++);
        const auto write = [&](const std::string& path) {
            return WriteFileReplacing(DecodeFilePath(path), LinkAtPath::Replace,
                                      [&](std::FILE* pStream) { return writeInPieces(pStream, text); });
        };
        ASSERT_TRUE(write(root + name)) << "new";
        EXPECT_EQ(ReadAll(root + name), text) << "new";
        WriteAll(root + name, std::string(length + 100, 'o'));
        ASSERT_TRUE(write(root + name)) << "replaced";
        EXPECT_EQ(ReadAll(root + name), text) << "replaced";
        WriteAll(root + name, std::string(length + 100, 'o'));
        ASSERT_EQ(link((root + name).c_str(), (root + name + ".link").c_str()), 0);
        ASSERT_TRUE(write(root + name)) << "in place";
        EXPECT_EQ(ReadAll(root + name + ".link"), text) << "in place";
    }
    // A writer that writes another file first, then its own, both longer than one buffer.
    const std::string outer(2 * kMiB + 3, 'a');
    const std::string inner(kMiB + 5, 'b');
    ASSERT_TRUE(WriteFileReplacing(folder + "/outer", LinkAtPath::Replace, [&](std::FILE* pStream) {
        if (std::fwrite(outer.data(), 1, 10, pStream) != 10)
            return false;
        if (!WriteText(folder + "/inner", LinkAtPath::Replace, inner))
            return false;
        return std::fwrite(outer.data() + 10, 1, outer.size() - 10, pStream) == outer.size() - 10;
    }));
    EXPECT_EQ(ReadAll(root + "/outer"), outer);
    EXPECT_EQ(ReadAll(root + "/inner"), inner);
}

// A writer that throws midway (memory ran out) leaves no temporary file and no stream behind:
// the next output of the thread, which takes the same stream buffer, arrives whole, and no
// descriptor stays open (a stream left open would flush the pending bytes later, from a buffer
// lent again, into a file nobody owns).
TEST(FilePathTest, AWriterThatThrowsLeavesNothingBehind)
{
    const TempFolder dir;
    const std::string& root = dir.root;
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    const auto before = openDescriptors();
    const std::string pending(3000, 'X');
    // Writes bytes the stream holds, then runs out of memory.
    const auto throwing = [&](std::FILE* pStream) -> bool {
        std::fwrite(pending.data(), 1, pending.size(), pStream);
        throw std::bad_alloc();
    };
    EXPECT_THROW(WriteFileReplacing(DecodeFilePath(root + "/first"), LinkAtPath::Replace, throwing), std::bad_alloc);
    EXPECT_EQ(openDescriptors(), before);
    const std::string second(5000, 'Z');
    ASSERT_TRUE(WriteText(DecodeFilePath(root + "/second"), LinkAtPath::Replace, second));
    EXPECT_EQ(ReadAll(root + "/second"), second);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"second"});

    // Written in place (a second link): the throw leaves the old content and no stream open.
    ASSERT_EQ(link((root + "/second").c_str(), (root + "/second.link").c_str()), 0);
    EXPECT_THROW(WriteFileReplacing(DecodeFilePath(root + "/second"), LinkAtPath::Replace, throwing), std::bad_alloc);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(ReadAll(root + "/second.link"), second);
}

// A write over a file in place (it has a second link) whose writer gives up before any byte
// past the file's opening reached the file leaves the old content whole, opening included; one
// that gives up after leaves a file whose opening is no longer the old one's.
TEST(FilePathTest, AWriterThatGivesUpInPlaceBeforeItsBodyLeavesTheOldContent)
{
    struct Case
    {
        const char* name;
        std::size_t nBeforeGivingUp; // bytes the second run writes before it gives up
        bool bThrows;
        bool bOldKept;
    };
    const Case cases[] = {
        {"gives up at once", 0, false, true},
        {"gives up within the opening", 100, false, true},
        {"throws within the opening", 100, true, true},
        {"gives up past the opening", 250, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder dir;
        std::string old(400, 'O');
        old.replace(128, 4, "DICM");
        const std::string path = dir.root + "/target";
        {
            std::ofstream out(path, std::ios::binary);
            out << old;
        }
        ASSERT_EQ(link(path.c_str(), (dir.root + "/target.link").c_str()), 0);
        int runs = 0;
        bool ok = true;
        try {
            ok = WriteFileReplacing(DecodeFilePath(path), LinkAtPath::Replace, [&](std::FILE* pStream) {
                const std::string text(++runs == 1 ? 300 : c.nBeforeGivingUp, 'N');
                const bool written = std::fwrite(text.data(), 1, text.size(), pStream) == text.size();
                if (runs > 1 && c.bThrows)
                    throw std::runtime_error("gave up");
                return written && runs == 1;
            });
        } catch (const std::runtime_error&) {
            ok = false;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(runs, 2);
        if (c.bOldKept)
            EXPECT_EQ(ReadAll(dir.root + "/target.link"), old);
        else
            EXPECT_NE(ReadAll(dir.root + "/target.link").substr(0, 132), old.substr(0, 132));
    }
}

// Temporary names are the target's, cut to fit the folder's longest name at a character
// boundary, and recognised exactly.
TEST(FilePathTest, TemporaryFileNames)
{
    EXPECT_EQ(TemporaryFileName("IM1.dcm"), QByteArray(".IM1.dcm.fremora-tmp"));
    const QByteArray longest(255, 'n');
    EXPECT_EQ(TemporaryFileName(longest).size(), 255);
    // 241 bytes, then a two-byte character across the cut at 242: the cut comes before it.
    const QByteArray accented = QByteArray(241, 'a') + "\xC3\xA9" + QByteArray(12, 'b');
    const QByteArray cut = TemporaryFileName(accented);
    EXPECT_EQ(cut, "." + QByteArray(241, 'a') + ".fremora-tmp");
    EXPECT_EQ(TemporaryFileName("abcdef", 16), QByteArray(".abc.fremora-tmp"));
    EXPECT_EQ(TemporaryFileName("abcdef", 4), QByteArray(".a.fremora-tmp")) << "never an empty name";

    const struct
    {
        const char* name;
        bool temporary;
    } names[] = {
        {".IM1.dcm.fremora-tmp", true}, {".x.fremora-tmp", true}, {".fremora-tmp", false}, {"x.fremora-tmp", false},
        {".x.fremora-tmp2", false},     {".tmpv0bzkfe5", false},  {"IM1.dcm", false},
    };
    for (const auto& n : names)
        EXPECT_EQ(IsTemporaryFileName(QString::fromLatin1(n.name)), n.temporary) << n.name;
    EXPECT_TRUE(IsTemporaryFileName(QString::fromUtf8(TemporaryFileName(accented))));
}

// The table of faults through the write itself: the reason it gives, and the file as the table
// expects it.
class FilePathWriteFaultTest : public ::testing::TestWithParam<WriteFaultCase>
{};

TEST_P(FilePathWriteFaultTest, ReasonAndFiles)
{
    const WriteFaultCase& c = GetParam();
    const TempFolder dir;
    ASSERT_EQ(chmod(dir.root.c_str(), 0755), 0);
    const std::string content(65536, 'w'); // more than the full disk has room for, even in place
    const std::string why = RunWriteFaultCase(c, dir.root + "/case", "old content", {}, [&](const std::string& target) {
        WriteError error;
        error.nErrno = -1;
        error.bReadOnly = true;
        const bool ok = WriteText(DecodeFilePath(target), LinkAtPath::Replace, content, &error);
        EXPECT_EQ(ok, c.Saved());
        EXPECT_EQ(error.nErrno, c.error.nErrno) << WriteErrorText(error).toStdString();
        EXPECT_EQ(error.bReadOnly, c.error.bReadOnly);
        if (ok) {
            EXPECT_EQ(ReadAll(target), content);
        }
    });
    if (!why.empty())
        GTEST_SKIP() << why;
}

INSTANTIATE_TEST_SUITE_P(Faults, FilePathWriteFaultTest, ::testing::ValuesIn(kWriteFaultCases), WriteFaultCaseName);

// A save killed before its rename leaves its complete temporary file, which the next write of
// the same target removes; a save still running keeps its own, and a second write of that
// target waits for it instead of taking it away.
TEST(FilePathTest, KilledSaveIsCleanedUpAndARunningOneWaitedFor)
{
    const TempFolder dir;
    const std::string target = dir.root + "/IM1.dcm";
    const std::string temporary = dir.root + "/.IM1.dcm.fremora-tmp";
    WriteAll(target, "old");

    // A child writes the target, flushes, then waits on a pipe: killed there, or let go.
    const auto startSave = [&](int* pRelease) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(fds[1]);
            const bool ok = WriteText(DecodeFilePath(target), LinkAtPath::Replace, "child", nullptr, [&] {
                char byte = 0;
                return read(fds[0], &byte, 1) == 1;
            });
            _exit(ok ? 0 : 1);
        }
        close(fds[0]);
        *pRelease = fds[1];
        for (int i = 0; i < 500 && ReadAll(temporary) != "child"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(ReadAll(temporary), "child");
        return child;
    };

    int release = -1;
    pid_t child = startSave(&release);
    ASSERT_GT(child, 0);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(release);
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(ReadAll(temporary), "child") << "the killed save's file is there";
    ASSERT_TRUE(WriteText(DecodeFilePath(target), LinkAtPath::Replace, "rerun"));
    EXPECT_EQ(ReadAll(target), "rerun");
    EXPECT_FALSE(std::filesystem::exists(temporary));

    // Running: the second write waits, then both succeed in turn.
    child = startSave(&release);
    ASSERT_GT(child, 0);
    bool second = false;
    std::thread writer([&] { second = WriteText(DecodeFilePath(target), LinkAtPath::Replace, "second"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ReadAll(target), "rerun") << "the second write went ahead of the running one";
    ASSERT_EQ(write(release, "x", 1), 1);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    writer.join();
    close(release);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the running save lost its file";
    EXPECT_TRUE(second);
    EXPECT_EQ(ReadAll(target), "second");
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

// The table of what another user can do in a shared folder, through the write itself: a save
// of the file the user opened follows a link there only to that file, waits for locks no
// longer than the deadline and then says so, passes over a temporary name someone else holds,
// and keeps the file's access list and attributes.
class FilePathHostileTest : public ::testing::TestWithParam<HostileCase>
{};

TEST_P(FilePathHostileTest, SavesTheOpenedFileOnly)
{
    const HostileCase& c = GetParam();
    const TempFolder dir;
    ASSERT_EQ(chmod(dir.root.c_str(), 0755), 0);
    std::optional<FileId> opened;
    const std::string why = RunHostileCase(
        c, dir.root + "/case", "IM1.dcm", "old content", {},
        [&](const std::string& target) { opened = FileIdOf(DecodeFilePath(target)); },
        [&](const std::string& target) {
            ASSERT_TRUE(opened);
            WriteTarget where;
            where.strPath = DecodeFilePath(target);
            where.link = LinkAtPath::WriteThrough;
            where.opened = opened;
            WriteError error;
            const bool ok = WriteFileReplacing(
                where, [](std::FILE* pStream) { return std::fputs("new content", pStream) >= 0; }, &error);
            EXPECT_EQ(ok, c.bSaved) << WriteErrorText(error).toStdString();
            EXPECT_EQ(error.bLocked, !c.bSaved);
            if (!ok) {
                EXPECT_EQ(WriteErrorText(error, where.strPath), c.Reason(where.strPath));
            }
        });
    if (!why.empty())
        GTEST_SKIP() << why;
}

INSTANTIATE_TEST_SUITE_P(Hostile, FilePathHostileTest, ::testing::ValuesIn(kHostileCases), HostileCaseName);

// Folders opened beneath a folder descriptor never leave its tree: a link on the way, ".." and
// a folder swapped for a link are refused.
TEST(FilePathTest, FoldersBeneathARootStayInItsTree)
{
    const TempFolder dir;
    const std::string root = dir.root + "/root";
    std::filesystem::create_directories(root + "/a/b");
    std::filesystem::create_directories(dir.root + "/elsewhere");
    ASSERT_EQ(symlink((dir.root + "/elsewhere").c_str(), (root + "/link").c_str()), 0);
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const struct
    {
        const char* relative;
        bool opens;
    } cases[] = {{"", true},      {"a", true},       {"a/b", true},      {"a/./b/", true},
                 {"link", false}, {"a/../a", false}, {"../root", false}, {"missing", false}};
    for (const auto& c : cases) {
        const int folder = OpenFolderBeneath(fd, c.relative);
        EXPECT_EQ(folder >= 0, c.opens) << c.relative;
        if (folder >= 0)
            close(folder);
    }
    // A folder swapped for a link after it was found: writes relative to the descriptor opened
    // before stay in the renamed folder, and opening it again is refused.
    const int b = OpenFolderBeneath(fd, "a/b");
    ASSERT_GE(b, 0);
    ASSERT_EQ(rename((root + "/a/b").c_str(), (root + "/a/b.old").c_str()), 0);
    ASSERT_EQ(symlink((dir.root + "/elsewhere").c_str(), (root + "/a/b").c_str()), 0);
    WriteTarget target;
    target.strPath = QStringLiteral("out.dcm");
    target.nFolder = b;
    EXPECT_TRUE(WriteFileReplacing(target, [](std::FILE* pStream) { return std::fputs("x", pStream) >= 0; }));
    EXPECT_EQ(ReadAll(root + "/a/b.old/out.dcm"), "x");
    EXPECT_FALSE(std::filesystem::exists(dir.root + "/elsewhere/out.dcm"));
    EXPECT_EQ(OpenFolderBeneath(fd, "a/b"), -1);
    EXPECT_EQ(errno, ELOOP);
    close(b);
    close(fd);
}
