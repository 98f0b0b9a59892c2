#pragma once
// Process-wide objects of the DICOM library, UID generation and small text and path helpers.
#include "platform/WinTypes.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

/// The library object. Its frame mutex serialises the on-demand decoding of frames of
/// multi-frame objects; no other code takes it.
class CDicom
{
public:
    virtual ~CDicom() = default;
    static std::recursive_mutex m_hFrameMutex;
};

extern CDicom g_Dicom;
/// The arc of UIDs made from a UUID: one decimal number follows it, nothing else.
inline constexpr char kUUIDRoot[] = "2.25";
/// The system's UID root, used when CreateDicomUID is given an empty root: kUUIDRoot.
extern const QString g_strUIDRoot;
/// The Implementation Class UID of this system, in the file meta group of the files it writes
/// and in its association requests: a fixed UID made from a UUID.
inline constexpr char kSystemImplementationClassUID[] = "2.25.122674135283589203744907359703826255104";
/// Last component of generated UIDs; the first UID of a process uses 1.
extern std::atomic<std::uint32_t> g_nUIDCounter;

/// Size of the buffer CreateDicomUID writes: 63 characters and the terminating zero.
constexpr std::size_t kUIDBufferSize = 64;

/// Writes a new UID, at most 63 characters, into pszBuffer (at least kUIDBufferSize bytes).
/// An empty root means g_strUIDRoot; a trailing dot of the root is dropped. Under the root 2.25
/// the UID is 2.25 and the decimal value of a new random version 4 UUID (below 2^128, at most
/// 39 digits). Under any other root: root, machine number, process id, time in seconds,
/// counter; the machine number is shortened or left out when the root is long, the other
/// components never are. Writes an empty string when the root is not digits and dots without
/// leading zeros, or leaves no room for them.
void CreateDicomUID(char* pszBuffer, const QString& strRoot);

/// A number identifying this computer: a CRC over its IPv4 host address (01 00 00 00 when
/// it has none), its machine id and its host name. Computed once per process.
std::uint32_t GetMachineNumber();

/// Reflected CRC-32 (polynomial 0xEDB88320) with the register starting at 0 and no final
/// inversion.
std::uint32_t MachineNumberCrc(const BYTE* pData, std::size_t nLength);

/// Sets *ppOut to a malloc'd zero-terminated UTF-8 copy of strText, or null when the text is
/// empty or memory runs out. Free it with FreeAndNull. Returns ppOut.
char** WideToUtf8Alloc(char** ppOut, const QString& strText);
/// Frees *pp (C heap) when it is not null and sets it to null.
void FreeAndNull(char** pp);

/// The working directory with a '/' at the end; empty when it cannot be read.
QString GetCurrentFolder();
/// The text after the last '/'; the whole path when it has none or ends with one.
QString GetFileNameFromPath(const QString& strPath);
