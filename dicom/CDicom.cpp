/*
 * Builds DICOM UIDs, defines the library's global objects, and provides small helpers for UTF-8
 * copies and paths. CreateDicomUID either hands a root equal to kUUIDRoot to UUIDDerivedUID, which
 * writes a random 128-bit number, or checks the root and appends a machine number, the process id,
 * the time and a shared atomic counter, shortening only the machine number to fit the buffer. The
 * machine number is a CRC of the host's IPv4 address, its machine id and its host name, worked out
 * once per process. Random bytes come from the kernel through a per-thread block that a forked
 * child empties.
 */
#include "dicom/CDicom.h"

#include "dicom/CDicomDictionary.h"
#include "platform/FilePath.h"

#include <QByteArray>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <netdb.h>
#include <pthread.h>
#include <sys/random.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The library's globals, in start-up order: the UID root, the library object with its
// frame mutex, then the dictionary. They are destroyed in reverse order at exit.
const QString g_strUIDRoot = QStringLiteral("2.25");
std::atomic<std::uint32_t> g_nUIDCounter{1};
std::recursive_mutex CDicom::m_hFrameMutex;
CDicom g_Dicom;
const CDicomDictionary& g_DicomDictionary = DicomDictionaryInstance();

namespace {

// Accepts dot-separated decimal components such as "1.2.840"; an empty component ("1..2" or a
// trailing dot) or one with a leading zero ("1.02") fails. The loop runs while start <= size so
// that the part after the last dot is checked too.
bool IsValidRoot(std::string_view root)
{
    if (root.empty())
        return false;
    std::size_t start = 0;
    while (start <= root.size()) {
        std::size_t end = root.find('.', start);
        if (end == std::string_view::npos)
            end = root.size();
        const std::string_view part = root.substr(start, end - start);
        if (part.empty() || (part.size() > 1 && part[0] == '0'))
            return false;
        for (char c : part)
            if (c < '0' || c > '9')
                return false;
        start = end + 1;
    }
    return true;
}

void AppendDecimal(std::string& text, std::uint64_t value)
{
    // 24 chars hold the 20 digits of the largest uint64 value.
    std::array<char, 24> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    text.push_back('.');
    text.append(digits.data(), result.ptr);
}

std::uint64_t AbsoluteInt32(std::uint32_t bits)
{
    // Reads the bits as a signed 32-bit value and widens before negating, so 0xFFFFFFFF gives 1
    // and 0x80000000 gives 2147483648 without overflow.
    const auto value = static_cast<std::int64_t>(static_cast<std::int32_t>(bits));
    return static_cast<std::uint64_t>(value < 0 ? -value : value);
}

std::array<BYTE, 4> HostAddressBytes()
{
    std::array<BYTE, 4> bytes{1, 0, 0, 0};
    std::array<char, 1024> host{};
    // Passing one byte less than the zero-filled buffer keeps the name terminated even if it is
    // cut.
    if (gethostname(host.data(), host.size() - 1) != 0)
        return bytes;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.data(), nullptr, &hints, &found) != 0 || !found)
        return bytes;
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            std::memcpy(bytes.data(), &sin->sin_addr.s_addr, 4); // network order
            break;
        }
    }
    freeaddrinfo(found);
    return bytes;
}

std::string MachineId()
{
    // The first non-empty first line of either file is used; with neither file present, the id
    // adds nothing to the input.
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string id;
        if (in && std::getline(in, id) && !id.empty())
            return id;
    }
    return {};
}

std::uint32_t ComputeMachineNumber()
{
    std::string input;
    const std::array<BYTE, 4> address = HostAddressBytes();
    input.append(reinterpret_cast<const char*>(address.data()), address.size());
    input += MachineId();
    std::array<char, 1024> host{};
    if (gethostname(host.data(), host.size() - 1) == 0)
        input += host.data();
    // The address bytes, machine id and host name are hashed together, so a change to any of them
    // changes the number.
    return MachineNumberCrc(reinterpret_cast<const BYTE*>(input.data()), input.size());
}

} // namespace

std::uint32_t MachineNumberCrc(const BYTE* pData, std::size_t nLength)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // A table-driven reflected CRC with this polynomial, started at zero and with no final
    // inversion; an empty input gives 0.
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < nLength; ++i)
        crc = table[(crc ^ pData[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

namespace {

/// Fills nBytes straight from the kernel's random source. False when the source is not there.
bool KernelRandomBytes(void* pOut, std::size_t nBytes)
{
    auto* pBytes = static_cast<unsigned char*>(pOut);
    while (nBytes > 0) {
        // getrandom may fill fewer bytes than asked, so the loop advances by n; an interrupt
        // retries, and a zero or failed read gives up.
        const ssize_t n = getrandom(pBytes, nBytes, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        pBytes += n;
        nBytes -= static_cast<std::size_t>(n);
    }
    return true;
}

/// Random bytes from the kernel's source, taken a block at a time by each thread, so a batch
/// makes one call for many UIDs instead of one each. Each byte is handed out once. A forked
/// child starts with an empty block (its parent's bytes are never used again there), so a
/// child never repeats its parent's numbers.
class RandomPool
{
public:
    static bool Take(void* pOut, std::size_t nBytes)
    {
        // The fork handler runs in the child and empties that thread's block; if it cannot be
        // registered, or the request is larger than a block, every call goes straight to the
        // kernel.
        static const bool registered = pthread_atfork(nullptr, nullptr, [] { t_nLeft = 0; }) == 0;
        if (!registered || nBytes > kBlock)
            return KernelRandomBytes(pOut, nBytes);
        // A remainder too small for the request is dropped, not joined with new bytes: with 10
        // left and 16 asked, a fresh block of 512 is read and 496 remain afterwards.
        if (t_nLeft < nBytes) {
            if (!KernelRandomBytes(t_block, kBlock))
                return false;
            t_nLeft = kBlock;
        }
        // Bytes are taken from the front, since kBlock - t_nLeft is the count already handed out.
        unsigned char* pFrom = t_block + (kBlock - t_nLeft);
        std::memcpy(pOut, pFrom, nBytes);
        std::memset(pFrom, 0, nBytes); // taken: not left lying in memory
        t_nLeft -= nBytes;
        return true;
    }

private:
    static constexpr std::size_t kBlock = 512;
    static thread_local unsigned char t_block[kBlock];
    static thread_local std::size_t t_nLeft;
};

thread_local unsigned char RandomPool::t_block[RandomPool::kBlock];
thread_local std::size_t RandomPool::t_nLeft = 0;

/// nBytes of the kernel's random source.
bool RandomBytes(void* pOut, std::size_t nBytes)
{
    return RandomPool::Take(pOut, nBytes);
}

} // namespace

std::uint32_t GetMachineNumber()
{
    // Computed on the first call only; the function-local static is initialised once even when
    // several threads reach it first.
    static const std::uint32_t number = ComputeMachineNumber();
    return number;
}

std::string UUIDDerivedUID()
{
    // Sixteen random bytes made a version 4, variant 1 UUID (RFC 4122); its 128 bits read as
    // one unsigned number are the only component that may follow 2.25.
    unsigned __int128 value = 0;
    // If the kernel source fails, four 32-bit draws from std::random_device fill the 128 bits
    // instead.
    if (!RandomBytes(&value, sizeof value)) {
        std::random_device source;
        for (int i = 0; i < 4; ++i)
            value = (value << 32) | static_cast<std::uint32_t>(source());
    }
    const unsigned __int128 one = 1;
    value &= ~(static_cast<unsigned __int128>(0xF) << 76); // version nibble: bits 76..79
    value |= static_cast<unsigned __int128>(0x4) << 76;
    value &= ~(static_cast<unsigned __int128>(0x3) << 62); // variant: bits 62, 63 = 1, 0
    value |= one << 63;
    // 2^128 has 39 decimal digits, so 40 chars hold any value; digits come out least significant
    // first and are pushed back in reverse.
    char digits[40];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    std::string uid = kUUIDRoot;
    uid.push_back('.');
    while (n > 0)
        uid.push_back(digits[--n]);
    return uid;
}

void CreateDicomUID(char* pszBuffer, const QString& strRoot)
{
    // pszBuffer must hold kUIDBufferSize chars; on any failure it is left as an empty string.
    constexpr std::size_t kMaxUID = kUIDBufferSize - 1;
    pszBuffer[0] = '\0';
    std::string uid = (strRoot.isEmpty() ? g_strUIDRoot : strRoot).toStdString();
    // Trailing dots are dropped, so "1.2.3." is compared and checked as "1.2.3".
    while (!uid.empty() && uid.back() == '.')
        uid.pop_back();
    if (uid == kUUIDRoot) {
        const std::string made = UUIDDerivedUID();
        std::memcpy(pszBuffer, made.c_str(), made.size() + 1);
        return;
    }
    if (!IsValidRoot(uid))
        return;

    std::string tail; // process, time and counter: never shortened
    AppendDecimal(tail, AbsoluteInt32(static_cast<std::uint32_t>(getpid())));
    AppendDecimal(tail, AbsoluteInt32(static_cast<std::uint32_t>(std::time(nullptr))));
    // The counter is shared by all threads and steps forward even when the UID is then refused for
    // its length.
    AppendDecimal(tail, g_nUIDCounter.fetch_add(1));
    if (uid.size() + tail.size() > kMaxUID)
        return;

    std::string machine;
    AppendDecimal(machine, GetMachineNumber());
    // Only the machine part is shortened: with room 5 and machine ".123456789" it becomes ".1234";
    // with room 1 it is left out.
    const std::size_t room = kMaxUID - uid.size() - tail.size();
    if (room >= machine.size())
        uid += machine;
    else if (room >= 2) // the dot and at least one digit; a cut number keeps its first digit
        uid += machine.substr(0, room);
    uid += tail;
    std::memcpy(pszBuffer, uid.c_str(), uid.size() + 1);
}

char** WideToUtf8Alloc(char** ppOut, const QString& strText)
{
    *ppOut = nullptr;
    const QByteArray utf8 = strText.toUtf8();
    // On empty text or a failed malloc, *ppOut stays null; otherwise the caller owns a malloc'd
    // copy, which FreeAndNull releases.
    if (utf8.isEmpty())
        return ppOut;
    auto* copy = static_cast<char*>(std::malloc(static_cast<std::size_t>(utf8.size()) + 1));
    if (!copy)
        return ppOut;
    // The extra byte copies the terminating zero that QByteArray keeps after its data.
    std::memcpy(copy, utf8.constData(), static_cast<std::size_t>(utf8.size()) + 1);
    *ppOut = copy;
    return ppOut;
}

void FreeAndNull(char** pp)
{
    if (pp && *pp) {
        std::free(*pp);
        *pp = nullptr;
    }
}

QString GetCurrentFolder()
{
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec)
        return {};
    QString folder = DecodeFilePath(QByteArray::fromStdString(cwd.native()));
    if (folder.isEmpty())
        return {};
    // A trailing slash is added so that a file name can be appended directly.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString GetFileNameFromPath(const QString& strPath)
{
    const qsizetype slash = strPath.lastIndexOf(QLatin1Char('/'));
    // Returns the whole input when it has no slash or ends in one: "/a/b.dcm" gives "b.dcm", while
    // "/a/b/" stays "/a/b/".
    if (slash < 0 || slash == strPath.size() - 1)
        return strPath;
    return strPath.mid(slash + 1);
}
