#pragma once
// What another user can do to a save in a folder both may write, as one table that the file
// layer and both programs' savers run through: plant a link at the name the user opened, hold a
// shared lock on the file or on its temporary name, leave something at the temporary name that
// this user cannot open or remove, and give the file an access list entry and an attribute of
// its own.
//
// The saving side runs on a thread with the file access of an ordinary user (nobody), the other
// user's steps on a thread of a second ordinary user; threads alone take those identities (raw
// system calls), so the rest of the program stays root. Without root no second user can be
// taken, and the cases are skipped with that reason.
#include "WriteFaults.h"
#include "platform/FilePath.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

enum class Hostile {
    PlantedLink,       ///< the opened name replaced by a link to a file elsewhere
    LockedFile,        ///< a shared lock on a file written in place (it has a second link)
    LockedTemporary,   ///< a shared lock on a file at the temporary name
    FolderTemporary,   ///< a folder at the temporary name
    ForeignTemporary,  ///< a file at the temporary name this user cannot open
    AccessListAndAttr, ///< an access list entry for the other user and a user attribute
};

struct HostileCase
{
    const char* pszName;
    Hostile hostile;
    bool bSaved; ///< whether the save succeeds; otherwise it fails as locked

    /// The reason the programs show for the target at strPath.
    QString Reason(const QString& strPath) const
    {
        WriteError error;
        error.nErrno = EWOULDBLOCK;
        error.bLocked = true;
        return bSaved ? QString() : WriteErrorText(error, strPath);
    }
};

inline const HostileCase kHostileCases[] = {
    {"PlantedLink", Hostile::PlantedLink, true},           {"LockedFile", Hostile::LockedFile, false},
    {"LockedTemporary", Hostile::LockedTemporary, true},   {"FolderTemporary", Hostile::FolderTemporary, true},
    {"ForeignTemporary", Hostile::ForeignTemporary, true}, {"AccessListAndAttr", Hostile::AccessListAndAttr, true},
};

inline void PrintTo(const HostileCase& c, std::ostream* pStream)
{
    *pStream << c.pszName;
}

inline std::string HostileCaseName(const ::testing::TestParamInfo<HostileCase>& info)
{
    return info.param.pszName;
}

namespace hostile {

constexpr uid_t kOther = 61234; ///< the second user: any number the system has no use for

/// The calling thread alone becomes user uid (group the same number).
inline bool BecomeUser(uid_t uid)
{
    return syscall(SYS_setgroups, 0, nullptr) == 0 && syscall(SYS_setresgid, uid, uid, uid) == 0
           && syscall(SYS_setresuid, uid, uid, uid) == 0;
}

/// Runs step as the second user on a thread of its own and waits for it; false when that
/// identity cannot be taken.
inline bool AsOtherUser(const std::function<void()>& step)
{
    bool ok = false;
    std::thread other([&] {
        ok = BecomeUser(kOther);
        if (ok)
            step();
    });
    other.join();
    return ok;
}

/// The bytes of an access list: owner rw, the other user rw, group r, mask rw, others none.
inline std::vector<char> AccessListForOther()
{
    const auto entry = [](std::vector<char>& bytes, std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        const char* p = reinterpret_cast<const char*>(&tag);
        bytes.insert(bytes.end(), p, p + 2);
        p = reinterpret_cast<const char*>(&perm);
        bytes.insert(bytes.end(), p, p + 2);
        p = reinterpret_cast<const char*>(&id);
        bytes.insert(bytes.end(), p, p + 4);
    };
    std::vector<char> bytes;
    const std::uint32_t version = 2;
    const char* p = reinterpret_cast<const char*>(&version);
    bytes.insert(bytes.end(), p, p + 4);
    entry(bytes, 0x01, 6, 0xFFFFFFFF); // owner
    entry(bytes, 0x02, 6, kOther);     // the other user
    entry(bytes, 0x04, 4, 0xFFFFFFFF); // group
    entry(bytes, 0x10, 6, 0xFFFFFFFF); // mask
    entry(bytes, 0x20, 0, 0xFFFFFFFF); // others
    return bytes;
}

inline std::string Attribute(const std::string& path, const char* pszName)
{
    char buffer[4096];
    const ssize_t size = lgetxattr(path.c_str(), pszName, buffer, sizeof buffer);
    return size < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(size));
}

} // namespace hostile

/// Runs one case in folder (not there yet; its parent must let every user through), made
/// writable by everyone. prepare(folder) puts the program's inputs there and the target (named
/// strTarget in it) gets strOld as nobody's file; open(target) runs as root before the other
/// user acts (the program opens what it will save); then the other user does the case's harm,
/// save(target) runs as nobody, and the files are checked: nothing outside the folder changed,
/// the target holds new content exactly when the save succeeded, an access list and an
/// attribute came along, and nothing of the other user's at the temporary name was taken away.
/// Empty when the case ran, else why it cannot run here.
inline std::string RunHostileCase(const HostileCase& c, const std::string& folder, const std::string& strTarget,
                                  const std::string& strOld, const std::function<void(const std::string&)>& prepare,
                                  const std::function<void(const std::string&)>& open,
                                  const std::function<void(const std::string&)>& save)
{
    using namespace hostile;
    if (geteuid() != 0)
        return "a second user can be taken only by root";
    const std::string target = folder + "/" + strTarget;
    const std::string outside = folder + ".outside";
    const std::string victim = outside + "/victim.dcm";
    const std::string temporary = folder + "/" + TemporaryFileName(QByteArray::fromStdString(strTarget)).toStdString();
    std::string why;
    EXPECT_EQ(mkdir(folder.c_str(), 0777), 0);
    EXPECT_EQ(chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(mkdir(outside.c_str(), 0777), 0);
    EXPECT_EQ(chmod(outside.c_str(), 0777), 0);
    if (prepare)
        prepare(folder);
    EXPECT_TRUE(WriteWholeFile(target, strOld));
    EXPECT_TRUE(WriteWholeFile(victim, "victim"));
    for (const std::string& file : {target, victim}) {
        EXPECT_EQ(chown(file.c_str(), writefault::kNobody, writefault::kNobody), 0);
        EXPECT_EQ(chmod(file.c_str(), 0644), 0);
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(lchown(entry.path().c_str(), writefault::kNobody, writefault::kNobody), 0);
    if (c.hostile == Hostile::LockedFile) {
        EXPECT_EQ(link(target.c_str(), (outside + "/second.dcm").c_str()), 0);
    }
    if (c.hostile == Hostile::AccessListAndAttr) {
        const std::vector<char> acl = AccessListForOther();
        if (setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
            return std::string("no access lists on this file system: ") + std::strerror(errno);
        if (setxattr(target.c_str(), "user.note", "kept", 4, 0) != 0)
            return std::string("no user attributes on this file system: ") + std::strerror(errno);
    }
    if (open)
        open(target);

    int held = -1; // the other user's descriptor holding a lock
    const bool other = AsOtherUser([&] {
        switch (c.hostile) {
        case Hostile::PlantedLink:
            EXPECT_EQ(unlink(target.c_str()), 0);
            EXPECT_EQ(symlink(victim.c_str(), target.c_str()), 0);
            break;
        case Hostile::LockedFile:
            held = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_EQ(flock(held, LOCK_SH), 0);
            break;
        case Hostile::LockedTemporary:
            held = ::open(temporary.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            EXPECT_EQ(flock(held, LOCK_SH), 0);
            break;
        case Hostile::FolderTemporary: EXPECT_EQ(mkdir(temporary.c_str(), 0755), 0); break;
        case Hostile::ForeignTemporary: {
            // Not even its folder lets this user remove it, nor open it.
            const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            EXPECT_GE(fd, 0);
            close(fd);
            break;
        }
        case Hostile::AccessListAndAttr: break;
        }
    });
    if (!other)
        return std::string("cannot take the identity of a second user: ") + std::strerror(errno);
    if (c.hostile == Hostile::ForeignTemporary) {
        EXPECT_EQ(chmod(folder.c_str(), 01777), 0); // sticky: nobody cannot remove the other's file
    }

    struct stat before
    {};
    EXPECT_EQ(lstat(target.c_str(), &before), 0);
    const std::string aclBefore = Attribute(target, "system.posix_acl_access");
    std::thread saver([&] {
        if (!BecomeUser(writefault::kNobody)) {
            why = std::string("cannot take the identity of an ordinary user: ") + std::strerror(errno);
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        save(target);
        // A lock makes it wait no longer than the deadline (twice it, with a temporary name
        // passed over first), and the rest of the save is quick.
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(2 * kLockWaitMilliseconds + 5000));
    });
    saver.join();
    if (held >= 0)
        close(held);
    if (!why.empty())
        return why;

    EXPECT_EQ(ReadWholeFile(victim), "victim") << "a file outside the folder was written";
    struct stat after
    {};
    EXPECT_EQ(lstat(target.c_str(), &after), 0);
    EXPECT_TRUE(S_ISREG(after.st_mode)) << "the name holds no new file";
    const std::string now = ReadWholeFile(target);
    if (c.bSaved) {
        EXPECT_TRUE(now != strOld && !now.empty()) << "the old content is still there";
    } else {
        EXPECT_EQ(now, strOld) << "the old content was lost";
    }
    if (c.hostile == Hostile::AccessListAndAttr) {
        EXPECT_EQ(after.st_mode, before.st_mode) << "the mode changed";
        EXPECT_EQ(Attribute(target, "system.posix_acl_access"), aclBefore) << "the access list was lost";
        EXPECT_EQ(Attribute(target, "user.note"), "kept") << "the attribute was lost";
    }
    struct stat leftover
    {};
    const bool foreign = c.hostile == Hostile::LockedTemporary || c.hostile == Hostile::FolderTemporary
                         || c.hostile == Hostile::ForeignTemporary;
    EXPECT_EQ(lstat(temporary.c_str(), &leftover) == 0, foreign) << "the other user's temporary name";
    // Nothing of this user's is left at any temporary name.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat status
        {};
        if (IsTemporaryFileName(QString::fromStdString(entry.path().filename().string()))
            && lstat(entry.path().c_str(), &status) == 0) {
            EXPECT_EQ(status.st_uid, hostile::kOther) << entry.path() << " left behind";
        }
    }
    std::error_code error;
    std::filesystem::remove_all(outside, error);
    return {};
}
