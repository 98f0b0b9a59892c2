#pragma once
// The data dictionary: tag to name and default VR, built once from the static table of
// the PS3.6 registry and only read afterwards, from any thread, without a lock.
#include "platform/WinTypes.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#pragma pack(push, 1)
/// One row of the static table, byte for byte as stored: 142 bytes.
struct DICOMDICT_ENTRY
{
    WORD group;
    WORD element;
    char name[128]; ///< ASCII, zero-terminated, zero-filled
    char vr[3][3];  ///< default VR, then up to two alternatives; unused entries are zero
    char reserved;
};
#pragma pack(pop)
static_assert(sizeof(DICOMDICT_ENTRY) == 142);

/// The key of (group, element): the group in the low 16 bits, the element in the high 16.
constexpr std::uint32_t DicomDictKey(WORD group, WORD element)
{
    return static_cast<std::uint32_t>(group) | (static_cast<std::uint32_t>(element) << 16);
}

/// From DicomDictKey to a row of the static table, through an index sorted at compile time. The
/// first row of a tag that occurs twice in the table is the one kept. Each row's name and
/// default VR are held as texts made once, on the first question for a text of that row, so an
/// element that takes them shares them and allocates nothing, and a file's few hundred tags
/// make only their own texts, not the table's thousands.
class CDicomDictionary
{
public:
    CDicomDictionary();
    virtual ~CDicomDictionary() = default;
    CDicomDictionary(const CDicomDictionary&) = delete;
    CDicomDictionary& operator=(const CDicomDictionary&) = delete;

    /// The row of key, or null when the table has none.
    const DICOMDICT_ENTRY* Find(std::uint32_t key) const;
    /// The name of key's row; empty when the table has none.
    const QString& Name(std::uint32_t key) const;
    /// The default VR of key's row; empty when the table has none.
    const QString& DefaultVR(std::uint32_t key) const;
    /// The number of distinct tags.
    std::size_t size() const;

private:
    struct Texts
    {
        QString strName;
        QString strVR;
    };
    /// The texts of the distinct tag at index i of the sorted index, made on the first call.
    const Texts& TextsAt(std::size_t i) const;

    /// One entry for each distinct tag, in the order of the sorted index, each made once; the
    /// entries themselves come on the first question, so a program that asks for no text (or
    /// not yet) neither allocates nor touches them.
    mutable std::once_flag m_entriesMade;
    mutable std::unique_ptr<std::once_flag[]> m_pTextsMade;
    mutable std::unique_ptr<Texts[]> m_pTexts;
};

/// The process-wide dictionary, built on first use; safe to call during static initialisation.
const CDicomDictionary& DicomDictionaryInstance();
/// The same dictionary, bound with the library's other globals (see CDicom.cpp).
extern const CDicomDictionary& g_DicomDictionary;

/// The default VR of the exact tag; empty when unknown. Repeating groups are not folded.
QString DicomDictLookupVR(WORD group, WORD element);
/// The name of the exact tag; empty when unknown. Repeating groups are not folded.
QString DicomDictLookupName(WORD group, WORD element);

/// The group under which a tag's row stands: 54xx as 5400, 6xxx as 6000, others as they are.
WORD FoldDictionaryGroup(WORD group);
