// A replacing write honours every kind of lock another program may hold (flock, POSIX and
// open-file-description locks) on the file it replaces, on a file it writes in place and on
// its temporary name, holds one itself while it writes in place, and keeps a file whose
// system attributes a new file could not take.
#include "LockHolder.h"
#include "platform/FilePath.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Folder
{
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "filelocks.XXXXXX").string();
        if (mkdtemp(pattern.data()))
            root = pattern;
    }
    ~Folder()
    {
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
    std::string root;
};

bool Write(const std::string& path, const char* text, WriteError* pError = nullptr,
           const std::function<void()>& pfnDuring = {})
{
    return WriteFileReplacing(
        QString::fromStdString(path), LinkAtPath::Replace,
        [&](std::FILE* pStream) {
            if (pfnDuring)
                pfnDuring();
            return std::fputs(text, pStream) >= 0;
        },
        pError);
}

/// Where another program holds its lock.
enum class Held { ReplacedFile, InPlaceFile, Temporary };

} // namespace

TEST(FileLocksTest, EveryKindOfLockIsHonoured)
{
    const struct
    {
        Held where;
        bool bSaved; // a temporary name held is passed over; a held target is waited for and refused
    } places[] = {{Held::ReplacedFile, false}, {Held::InPlaceFile, false}, {Held::Temporary, true}};
    for (const LockKind kind : {LockKind::Flock, LockKind::Posix, LockKind::OpenFileDescription})
        for (const auto& place : places) {
            const Folder dir;
            const std::string target = dir.root + "/IM1.dcm";
            std::ofstream(target) << "old";
            if (place.where == Held::InPlaceFile) // a second name keeps the file itself
                ASSERT_EQ(link(target.c_str(), (dir.root + "/second").c_str()), 0);
            const std::string held = place.where == Held::Temporary
                                         ? dir.root + "/"
                                               + TemporaryFileName(QByteArrayLiteral("IM1.dcm")).toStdString()
                                         : target;
            if (place.where == Held::Temporary)
                std::ofstream(held) << "a save running";
            CLockHolder holder(held, kind);
            SCOPED_TRACE(std::string(LockKindName(kind)) + " lock, place " + std::to_string(int(place.where)));
            ASSERT_TRUE(holder.Held());
            WriteError error;
            const auto start = std::chrono::steady_clock::now();
            const bool ok = Write(target, "new", &error);
            const auto waited = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(ok, place.bSaved) << WriteErrorText(error).toStdString();
            EXPECT_EQ(ReadAll(target), place.bSaved ? "new" : "old");
            if (!place.bSaved) {
                EXPECT_TRUE(error.bLocked);
                EXPECT_EQ(WriteErrorText(error, QString::fromStdString(target)),
                          QString::fromStdString(target) + QStringLiteral(" is locked by another program"));
                EXPECT_GE(waited, std::chrono::milliseconds(kLockWaitMilliseconds));
            }
            if (place.where == Held::Temporary)
                EXPECT_EQ(ReadAll(held), "a save running");
            // Once the other program lets go, the save goes through.
            holder.Release();
            EXPECT_TRUE(Write(target, "later"));
            EXPECT_EQ(ReadAll(target), "later");
        }
}

TEST(FileLocksTest, WriteInPlaceHoldsALockOthersSee)
{
    const Folder dir;
    const std::string target = dir.root + "/IM1.dcm";
    std::ofstream(target) << "old";
    ASSERT_EQ(link(target.c_str(), (dir.root + "/second").c_str()), 0);
    int seenPosix = -1;
    int seenOfd = -1;
    ASSERT_TRUE(Write(target, "new", nullptr, [&] {
        // Asked through a descriptor of its own, as another program would.
        const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock range = {};
        range.l_type = F_RDLCK;
        range.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_GETLK, &range) == 0)
            seenOfd = range.l_type;
        close(fd);
        CLockHolder other(target, LockKind::Posix);
        seenPosix = other.Held() ? 1 : 0;
    }));
    EXPECT_EQ(seenOfd, F_WRLCK);
    EXPECT_EQ(seenPosix, 0) << "another program's POSIX lock was granted during the write";
    EXPECT_EQ(ReadAll(dir.root + "/second"), "new");
}

TEST(FileLocksTest, AttributesANewFileCannotTakeKeepTheFile)
{
    // A security attribute is read by anyone but set only with the system's right: the user
    // saving (here another user than root) could not give it to a new file.
    if (geteuid() != 0)
        GTEST_SKIP() << "setting a security attribute and saving as another user needs root";
    const Folder dir;
    constexpr uid_t kOther = 65534;
    ASSERT_EQ(chown(dir.root.c_str(), kOther, kOther), 0);
    const std::string target = dir.root + "/IM1.dcm";
    std::ofstream(target) << "old";
    ASSERT_EQ(chown(target.c_str(), kOther, kOther), 0);
    if (setxattr(target.c_str(), "security.fremora-test", "kept", 4, 0) != 0)
        GTEST_SKIP() << "the file system keeps no security attributes here: " << std::strerror(errno);
    struct stat before
    {};
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(kOther) != 0 || setuid(kOther) != 0)
            _exit(2);
        _exit(Write(target, "new") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat after
    {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    char value[16] = {};
    EXPECT_EQ(getxattr(target.c_str(), "security.fremora-test", value, sizeof value), 4);
    EXPECT_EQ(std::string(value, 4), "kept");
    EXPECT_EQ(ReadAll(target), "new");
}
