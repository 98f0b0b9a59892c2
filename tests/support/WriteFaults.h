#pragma once
// Faults a save meets on its way to disk, as one table that the file layer and both programs'
// savers run through: a read-only file, a second hard link, a folder the user may not write, a
// full disk (replacing the file, and writing it in place), a temporary file a killed save left
// beside the target, and a name too long for the file system.
//
// Each case runs on a thread of its own with the file access of an ordinary user (nobody, when
// the tests run as root: the thread alone takes that identity, so the rest of the program stays
// as it was), the full-disk cases on a small file system mounted for that thread alone (root
// only; elsewhere they are skipped with the reason).
#include "platform/FilePath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

enum class WriteFault {
    ReadOnlyFile,
    HardLink,
    ReadOnlyFolder,
    FullDisk,
    FullDiskInPlace,
    StaleTemporary,
    NameTooLong
};

struct WriteFaultCase
{
    const char* pszName;
    WriteFault fault;
    /// The name written in the case's folder. The batch writes it from the input named without
    /// "_flt" (or without "_n2"); each is a name the batch passes over as an input.
    std::string strTarget;
    WriteError error; ///< why the save fails; nErrno 0 when it succeeds

    bool Saved() const { return error.nErrno == 0; }
    /// The reason the programs show.
    QString Reason() const { return WriteErrorText(error); }
};

/// The name of the second link of the hard-link cases.
inline const std::string kOtherLinkName = "other_flt.dcm";

inline const WriteFaultCase kWriteFaultCases[] = {
    {"ReadOnlyFile", WriteFault::ReadOnlyFile, "ro_flt.dcm", {EACCES, true, false, {}}},
    {"SecondHardLink", WriteFault::HardLink, "linked_flt.dcm", {}},
    {"FolderNotWritable", WriteFault::ReadOnlyFolder, "kept_flt.dcm", {}},
    {"FullDisk", WriteFault::FullDisk, "full_flt.dcm", {ENOSPC, false, false, {}}},
    {"FullDiskInPlace", WriteFault::FullDiskInPlace, "inplace_flt.dcm", {ENOSPC, false, false, {}}},
    {"StaleTemporaryFile", WriteFault::StaleTemporary, "IM_n2", {}},
    {"NameTooLong", WriteFault::NameTooLong, std::string(248, 'n') + "_flt.dcm", {ENAMETOOLONG, false, false, {}}},
};

inline void PrintTo(const WriteFaultCase& c, std::ostream* pStream)
{
    *pStream << c.pszName;
}

/// Test names of the cases, for INSTANTIATE_TEST_SUITE_P.
inline std::string WriteFaultCaseName(const ::testing::TestParamInfo<WriteFaultCase>& info)
{
    return info.param.pszName;
}

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bool(out.flush());
}

namespace writefault {

constexpr uid_t kNobody = 65534;

/// Writes a file until the file system has no room left.
inline bool FillFileSystem(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string block(4096, 'f');
    bool full = false;
    for (std::size_t size = block.size(); size > 0;) {
        const ssize_t written = write(fd, block.data(), size);
        if (written < 0 && errno == ENOSPC) {
            full = true;
            size /= 2; // the last bytes, down to a single one
        } else if (written < 0) {
            break;
        }
    }
    close(fd);
    return full;
}

/// The calling thread alone becomes nobody (the raw system calls: the C library's would change
/// every thread); threads it starts afterwards inherit that.
inline bool BecomeNobody()
{
    return syscall(SYS_setgroups, 0, nullptr) == 0 && syscall(SYS_setresgid, kNobody, kNobody, kNobody) == 0
           && syscall(SYS_setresuid, kNobody, kNobody, kNobody) == 0;
}

/// A small file system at folder, seen by this thread (and those it starts) only.
inline std::string MountSmallFileSystem(const std::string& folder)
{
    if (geteuid() != 0)
        return "mounting a small file system needs root";
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("no mount namespace of its own: ") + std::strerror(errno);
    // Nothing mounted here may reach the namespace the rest of the system sees.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") != 0)
        return std::string("cannot mount a small file system: ") + std::strerror(errno);
    return {};
}

inline bool HasTemporaryFile(const std::string& folder)
{
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        found = found || IsTemporaryFileName(QString::fromStdString(entry.path().filename().string()));
    return found;
}

} // namespace writefault

/// Runs one case. folder (not there yet; its parent must let every user through) is made, or
/// for the full-disk cases a small file system is mounted there; prepare(folder) puts the
/// program's inputs there; the target gets strOld and the case's fault; then save(target path)
/// runs as the ordinary user, and the files are checked: the target has new content exactly
/// when the save succeeded (its other link too), keeps its owner, group and mode, and no
/// temporary file is left. save adds what its program shows. Empty when the case ran, else why
/// it cannot run here.
inline std::string RunWriteFaultCase(const WriteFaultCase& c, const std::string& folder, const std::string& strOld,
                                     const std::function<void(const std::string&)>& prepare,
                                     const std::function<void(const std::string&)>& save)
{
    using namespace writefault;
    std::string why;
    std::thread runner([&] {
        const bool root = geteuid() == 0;
        const bool full = c.fault == WriteFault::FullDisk || c.fault == WriteFault::FullDiskInPlace;
        if (mkdir(folder.c_str(), 0755) != 0) {
            why = std::string("cannot make the folder: ") + std::strerror(errno);
            return;
        }
        if (full && !(why = MountSmallFileSystem(folder)).empty())
            return;
        if (prepare)
            prepare(folder);
        const std::string target = folder + "/" + c.strTarget;
        const std::string other = folder + "/" + kOtherLinkName;
        const std::string stale = folder + "/"
                                  + TemporaryFileName(QByteArray::fromStdString(c.strTarget)).toStdString();
        if (c.fault != WriteFault::NameTooLong) {
            ASSERT_TRUE(WriteWholeFile(target, strOld));
            ASSERT_EQ(chmod(target.c_str(), c.fault == WriteFault::ReadOnlyFile ? 0444 : 0644), 0);
        }
        if (c.fault == WriteFault::HardLink || c.fault == WriteFault::FullDiskInPlace) {
            ASSERT_EQ(link(target.c_str(), other.c_str()), 0);
        }
        if (c.fault == WriteFault::StaleTemporary) {
            ASSERT_TRUE(WriteWholeFile(stale, strOld)); // complete, as a save killed at its last step
        }
        if (root) {
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
            ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
        }
        if (full) {
            ASSERT_TRUE(FillFileSystem(folder + "/filler"));
        }
        if (c.fault == WriteFault::ReadOnlyFolder) {
            ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
        }
        struct stat before
        {};
        const bool existed = stat(target.c_str(), &before) == 0;
        if (root && !BecomeNobody()) {
            why = std::string("cannot take the identity of an ordinary user: ") + std::strerror(errno);
            return;
        }

        save(target);

        struct stat after
        {};
        const bool exists = stat(target.c_str(), &after) == 0;
        EXPECT_EQ(exists, existed || c.Saved());
        if (exists && existed) {
            const std::string now = ReadWholeFile(target);
            if (c.Saved())
                EXPECT_TRUE(now != strOld && !now.empty()) << "the old content is still there";
            else
                EXPECT_EQ(now, strOld) << "the old content was lost";
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_gid, before.st_gid);
            if (c.fault == WriteFault::HardLink || c.fault == WriteFault::FullDiskInPlace) {
                EXPECT_EQ(after.st_ino, before.st_ino);
                EXPECT_EQ(after.st_nlink, 2u);
                EXPECT_EQ(ReadWholeFile(other), now);
            }
        }
        EXPECT_FALSE(HasTemporaryFile(folder)) << "a temporary file is left";
    });
    runner.join();
    return why;
}
