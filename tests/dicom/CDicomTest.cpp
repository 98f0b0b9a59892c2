/*
 * Tests for UID creation, the machine number and small text and path helpers. UIDs are checked for
 * uniqueness across threads and across a fork, and for validity by Python's pydicom and uuid
 * modules run through PeerRunner. They are also checked for their layout of root, machine number,
 * process id, seconds and counter, for refusing invalid roots, and for fitting in 63 characters.
 * The machine number is checked against a CRC computed with zlib from host data read by shell
 * commands, and HasLongLength is checked against VR, length and group.
 */
#include "dicom/CDicom.h"

#include "PeerRunner.h"
#include "dicom/CDicomTag.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string MakeUID(const QString& root)
{
    // The buffer is filled with 'x' first, so an empty result can only come from CreateDicomUID
    // writing a terminator at the start, as the refused-root test expects.
    char buffer[kUIDBufferSize];
    std::memset(buffer, 'x', sizeof buffer);
    CreateDicomUID(buffer, root);
    return buffer;
}

// Splits at every dot and keeps empty parts: "1.2.3" gives three parts, "a." gives "a" and "".
std::vector<std::string> Components(const std::string& uid)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t dot; (dot = uid.find('.', start)) != std::string::npos; start = dot + 1)
        parts.push_back(uid.substr(start, dot - start));
    parts.push_back(uid.substr(start));
    return parts;
}

TEST(CreateDicomUIDTest, ThreadsGetDistinctValidUIDs)
{
    // 8 threads times 1250 UIDs: all 10000 must differ, and each must be at most 63 characters and
    // begin with the root and a dot.
    constexpr int kThreads = 8;
    constexpr int kPerThread = 1250;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kPerThread; ++i)
                made[static_cast<std::size_t>(t)].push_back(MakeUID(QString()));
        });
    for (std::thread& thread : threads)
        thread.join();

    std::set<std::string> unique;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string listPath = dir.filePath(QStringLiteral("uids.txt")).toStdString();
    std::ofstream list(listPath);
    for (const auto& uids : made)
        for (const std::string& uid : uids) {
            ASSERT_LE(uid.size(), 63u);
            ASSERT_EQ(uid.rfind(g_strUIDRoot.toStdString() + ".", 0), 0u) << uid;
            unique.insert(uid);
            list << uid << '\n';
        }
    list.close();
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kPerThread));

    // The script reads the list file named as argv[1] and prints up to five invalid UIDs. It exits
    // 1 if any are invalid, which RunCommand reports as status.
    const std::string check = PythonCommand(
        "-c \"import sys; from pydicom.uid import UID; "
        "bad = [u for u in open(sys.argv[1]).read().split() if not UID(u).is_valid]; "
        "print(bad[:5]); sys.exit(1 if bad else 0)\" "
        + listPath);
    const PeerRun run = RunCommand(check);
    EXPECT_EQ(run.status, 0) << run.output;
}

// Under 2.25 one integer made from a UUID follows, nothing else: 2.25.<decimal below 2^128>,
// the UUID of version 4 and variant 1. The fixed implementation class UID has that form too.
TEST(CreateDicomUIDTest, TheDefaultRootGivesUUIDDerivedUIDs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string listPath = dir.filePath(QStringLiteral("uids.txt")).toStdString();
    std::ofstream list(listPath);
    // A null root, "2.25", "2.25." and g_strUIDRoot must all give the 2.25 form, along with the
    // fixed implementation class UID. The script accepts only digits with no leading zero (except
    // "0" itself), below 2^128, that form a version 4 UUID of the RFC 4122 variant.
    for (const QString& root : {QString(), QStringLiteral("2.25"), QStringLiteral("2.25."), g_strUIDRoot})
        for (int i = 0; i < 50; ++i)
            list << MakeUID(root) << '\n';
    list << kSystemImplementationClassUID << '\n';
    list.close();
    // Python's integers and uuid module check the value independently.
    const std::string check = PythonCommand(
        "-c \"import re, sys, uuid\n"
        "bad = []\n"
        "for u in open(sys.argv[1]).read().split():\n"
        "    m = re.fullmatch(r'2\\.25\\.([0-9]{1,39})', u)\n"
        "    ok = m is not None and (m.group(1) == '0' or not m.group(1).startswith('0'))\n"
        "    ok = ok and int(m.group(1)) < 2**128\n"
        "    ok = ok and uuid.UUID(int=int(m.group(1))).version == 4\n"
        "    ok = ok and uuid.UUID(int=int(m.group(1))).variant == uuid.RFC_4122\n"
        "    bad += [] if ok else [u]\n"
        "print(bad[:5]); sys.exit(1 if bad else 0)\" "
        + listPath);
    const PeerRun run = RunCommand(check);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(MakeUID(QString()), MakeUID(QString()));
}

// UIDs take their random bytes from a block each thread keeps: a child forked with part of its
// parent's block left never makes the UIDs its parent makes next, nor ones the parent made.
TEST(CreateDicomUIDTest, AForkedChildMakesOtherUIDsThanItsParent)
{
    // The child makes four UIDs and writes them to the pipe. It ends with _exit so no atexit
    // handlers or test-framework teardown run in the child.
    const std::string before = MakeUID(QString()); // the block now holds bytes for later UIDs
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        std::string uids;
        for (int i = 0; i < 4; ++i)
            uids += MakeUID(QString()) + '\n';
        const bool ok = write(pipeFds[1], uids.data(), uids.size()) == static_cast<ssize_t>(uids.size());
        _exit(ok ? 0 : 1);
    }
    // The parent closes its write end so read returns 0 once the child exits. Otherwise the loop
    // below would block forever.
    close(pipeFds[1]);
    std::string fromChild;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        fromChild.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The parent's earlier UID, its next four and the child's four must all differ: 9 in total.
    std::set<std::string> seen{before};
    for (int i = 0; i < 4; ++i)
        seen.insert(MakeUID(QString()));
    std::size_t start = 0;
    for (std::size_t end; (end = fromChild.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_TRUE(seen.insert(fromChild.substr(start, end - start)).second) << fromChild.substr(start, end - start);
    EXPECT_EQ(seen.size(), 9u);
}

// With root "1.2.3" a UID has seven parts: the root's three, then machine number, process id,
// seconds and counter. The counter rises by 1 between two calls on one thread.
TEST(CreateDicomUIDTest, ConsecutiveUIDsDifferInTheCounter)
{
    const auto first = Components(MakeUID(QStringLiteral("1.2.3")));
    const auto second = Components(MakeUID(QStringLiteral("1.2.3")));
    ASSERT_EQ(first.size(), 7u);
    ASSERT_EQ(second.size(), 7u);
    EXPECT_EQ(first[4], std::to_string(getpid()));
    EXPECT_EQ(std::stoul(second[6]), std::stoul(first[6]) + 1);
    EXPECT_EQ(first[3], std::to_string(GetMachineNumber()));
}

TEST(CreateDicomUIDTest, RootsThatAreNotValidAreRefused)
{
    // Refused roots give an empty string: a letter, a part with a leading zero, an empty part, a
    // lone dot, a blank, a minus. A trailing dot is dropped, and a lone "0" part is allowed.
    for (const char* root : {"1.2.a", "1.02.3", "1..2", ".", "1.2 .3", "-1.2"})
        EXPECT_EQ(MakeUID(QString::fromLatin1(root)), "") << root;
    EXPECT_EQ(MakeUID(QStringLiteral("1.2.0.3.")).rfind("1.2.0.3.", 0), 0u); // trailing dot dropped
    EXPECT_EQ(MakeUID(QStringLiteral("1.2.0.3.")).find(".."), std::string::npos);
}

TEST(CreateDicomUIDTest, LongRootsShortenOnlyTheMachineNumber)
{
    const std::string machine = std::to_string(GetMachineNumber());
    // Roots are "1." followed by 7s, so every part is valid and only the length varies.
    for (std::size_t rootLength = 10; rootLength <= 70; ++rootLength) {
        const std::string root = "1." + std::string(rootLength - 2, '7');
        // The counter is read before the call because the test expects the UID to carry the value
        // read here.
        const std::uint32_t counter = g_nUIDCounter.load();
        const std::string uid = MakeUID(QString::fromStdString(root));
        // "." pid "." seconds "." counter; the seconds have ten digits until 2286.
        const std::size_t tail = 1 + std::to_string(getpid()).size() + 11 + 1 + std::to_string(counter).size();
        SCOPED_TRACE(rootLength);
        if (root.size() + tail > 63) {
            EXPECT_EQ(uid, "");
            continue;
        }
        ASSERT_LE(uid.size(), 63u);
        ASSERT_EQ(uid.rfind(root + ".", 0), 0u);
        const auto parts = Components(uid.substr(root.size() + 1));
        ASSERT_GE(parts.size(), 3u);
        EXPECT_EQ(parts[parts.size() - 3], std::to_string(getpid()));
        EXPECT_EQ(parts.back(), std::to_string(counter));
        // When the machine number is kept, it may be cut from its end to fit, but must not then
        // begin with '0'. When the full number fits, it must be kept whole (four parts).
        if (parts.size() == 4) {
            EXPECT_EQ(machine.rfind(parts[0], 0), 0u) << "machine number cut from its end";
            EXPECT_NE(parts[0][0], '0');
        }
        if (root.size() + tail + 1 + machine.size() <= 63) {
            EXPECT_EQ(parts.size(), 4u);
        }
    }
}

TEST(MachineNumberTest, CrcMatchesAnIndependentComputation)
{
    // "123456789" is the usual CRC check input. The empty input and an input with zero bytes
    // inside are also compared with zlib.
    for (const std::string& input : {std::string("123456789"), std::string(), std::string("\x01\x00\x00\x00host", 8)}) {
        // zlib starts from and finishes with an inverted register; undo both.
        const uLong reference = crc32(0xFFFFFFFFul, reinterpret_cast<const Bytef*>(input.data()),
                                      static_cast<uInt>(input.size()))
                                ^ 0xFFFFFFFFul;
        EXPECT_EQ(MachineNumberCrc(reinterpret_cast<const BYTE*>(input.data()), input.size()), reference);
    }
}

// The machine number is the CRC of what the system says of this computer, read here by other
// means: the first IPv4 address getent(1) finds for the node name uname(1) gives (01 00 00 00
// when it finds none), then the machine id and the node name.
TEST(MachineNumberTest, IsTheCrcOfTheHostAddressMachineIdAndName)
{
    std::string host = RunCommand("uname -n").output;
    // uname output ends with a line break, which would change the CRC input.
    while (!host.empty() && (host.back() == '\n' || host.back() == '\r'))
        host.pop_back();
    ASSERT_FALSE(host.empty());
    // These four bytes are the input used when getent finds no IPv4 address.
    std::string input("\x01\x00\x00\x00", 4);
    const std::string found = RunCommand("getent ahostsv4 " + ShellQuote(host) + " 2>/dev/null").output;
    in_addr address{};
    if (inet_pton(AF_INET, found.substr(0, found.find_first_of(" \t\n")).c_str(), &address) == 1)
        input.assign(reinterpret_cast<const char*>(&address.s_addr), 4); // network order
    // Only the first of the two files that exists and has a non-empty first line is used.
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string id;
        if (in && std::getline(in, id) && !id.empty()) {
            input += id;
            break;
        }
    }
    input += host;
    const uLong reference = crc32(0xFFFFFFFFul, reinterpret_cast<const Bytef*>(input.data()),
                                  static_cast<uInt>(input.size()))
                            ^ 0xFFFFFFFFul;
    EXPECT_EQ(GetMachineNumber(), reference) << host << " " << found;
}

TEST(TextAndPathTest, WideToUtf8Alloc)
{
    // A non-null marker value shows that a null text makes the call set the pointer to null. The
    // call returns the pointer's address.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(WideToUtf8Alloc(&text, QString()), &text);
    EXPECT_EQ(text, nullptr);

    WideToUtf8Alloc(&text, QString(QChar(0x00E9)));
    ASSERT_NE(text, nullptr);
    // é is one UTF-16 unit but two UTF-8 bytes.
    EXPECT_STREQ(text, "\xC3\xA9");
    FreeAndNull(&text);
    EXPECT_EQ(text, nullptr);
    FreeAndNull(&text); // harmless on null
}

TEST(TextAndPathTest, FileNameFromPath)
{
    // Only '/' separates path parts. A path ending in '/' comes back unchanged, and backslashes
    // are not separators.
    EXPECT_EQ(GetFileNameFromPath(QStringLiteral("/a/b.dcm")), QStringLiteral("b.dcm"));
    EXPECT_EQ(GetFileNameFromPath(QStringLiteral("b.dcm")), QStringLiteral("b.dcm"));
    EXPECT_EQ(GetFileNameFromPath(QStringLiteral("/a/")), QStringLiteral("/a/"));
    EXPECT_EQ(GetFileNameFromPath(QStringLiteral("C:\\a\\b.dcm")), QStringLiteral("C:\\a\\b.dcm"));
}

TEST(TextAndPathTest, CurrentFolderEndsWithOneSlash)
{
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QStringLiteral("/")));
    EXPECT_EQ(GetCurrentFolder(), QStringLiteral("/"));
    QTemporaryDir dir;
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // canonicalPath is compared because the temporary directory may lie under a symbolic link. The
    // root folder keeps its single slash.
    EXPECT_EQ(GetCurrentFolder(), QDir(dir.path()).canonicalPath() + QLatin1Char('/'));
    QDir::setCurrent(before);
}

TEST(CDicomTagTest, HasLongLength)
{
    CDicomTag tag;
    tag.m_wGroup = 0x0010;
    // An empty effective VR counts as long. LO is short until m_dwLength reaches 0x10000, which no
    // WORD holds. A guessed US is short, but group 0xFFFE is long whatever the VR.
    EXPECT_TRUE(tag.HasLongLength()); // no VR and no guess yet: empty effective VR
    tag.m_VR.m_strVR = QStringLiteral("LO");
    EXPECT_FALSE(tag.HasLongLength());
    tag.m_Data.m_dwLength = 0x10000;
    EXPECT_TRUE(tag.HasLongLength());
    tag.m_Data.m_dwLength = 0;
    tag.m_VR.m_strVR.clear();
    tag.m_VR.m_strGuessedVR = QStringLiteral("US");
    EXPECT_FALSE(tag.HasLongLength());
    tag.m_wGroup = 0xFFFE;
    EXPECT_TRUE(tag.HasLongLength());
}

} // namespace
