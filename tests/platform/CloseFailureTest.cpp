// A file system may report a failed write only as the file is closed (one that does its work
// at close and takes fsync as done without it). Such a failure must keep the older file and
// leave no temporary behind. This program's close stands in for it: armed, it fails the close
// of any descriptor of a temporary file, after closing it as the system does.
#include "platform/FilePath.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_bFailTemporaryCloses{false};

bool NamesTemporaryFile(int fd)
{
    char szLink[64];
    std::snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", fd);
    char szTarget[4096];
    const ssize_t n = readlink(szLink, szTarget, sizeof szTarget - 1);
    if (n <= 0)
        return false;
    szTarget[n] = '\0';
    return std::strstr(szTarget, ".fremora-tmp") != nullptr;
}

} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The sanitizers keep close for themselves.
#define FREMORA_CLOSE_STANDS_IN 1
extern "C" int close(int fd)
{
    const bool bFail = g_bFailTemporaryCloses.load() && NamesTemporaryFile(fd);
    const long result = syscall(SYS_close, fd);
    if (bFail) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(result);
}
#endif

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(CloseFailureTest, AWriteThatFailsAsItClosesKeepsTheOlderFile)
{
#if !defined(FREMORA_CLOSE_STANDS_IN)
    GTEST_SKIP() << "close is the sanitizer's here";
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "closefail.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string root = pattern;
    const std::string target = root + "/IM1_flt.dcm";
    {
        std::ofstream(target, std::ios::binary) << "older output";
    }

    const std::string newer(5000, 'N');
    const auto writer = [&](std::FILE* pStream) {
        return std::fwrite(newer.data(), 1, newer.size(), pStream) == newer.size();
    };
    g_bFailTemporaryCloses.store(true);
    WriteError error;
    const bool saved = WriteFileReplacing(DecodeFilePath(target), LinkAtPath::Replace, writer, &error);
    g_bFailTemporaryCloses.store(false);

    EXPECT_FALSE(saved);
    EXPECT_EQ(error.nErrno, EIO);
    EXPECT_EQ(ReadAll(target), "older output");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"IM1_flt.dcm"});

    // Unarmed, the same write replaces the file.
    EXPECT_TRUE(WriteFileReplacing(DecodeFilePath(target), LinkAtPath::Replace, writer));
    EXPECT_EQ(ReadAll(target), newer);
    std::filesystem::remove_all(root);
#endif
}
