#include "dicom/CDicomDictionary.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace {

constexpr DICOMDICT_ENTRY kDictionaryTable[] = {
#include "dicom/DicomDictionaryTable.inc"
};
constexpr std::size_t kTableRows = std::size(kDictionaryTable);
static_assert(kTableRows <= 0xFFFF, "a row's index is held in 16 bits");

/// A tag's key and the table row that holds it.
struct KeyRow
{
    std::uint32_t key;
    std::uint16_t row;
};

/// The table's keys sorted, each with its first row, then the count of distinct keys.
constexpr auto kSortedRows = [] {
    std::array<KeyRow, kTableRows> rows{};
    for (std::size_t i = 0; i < kTableRows; ++i)
        rows[i] = {DicomDictKey(kDictionaryTable[i].group, kDictionaryTable[i].element), static_cast<std::uint16_t>(i)};
    std::sort(rows.begin(), rows.end(),
              [](const KeyRow& a, const KeyRow& b) { return a.key != b.key ? a.key < b.key : a.row < b.row; });
    std::size_t distinct = 0; // a tag that occurs twice keeps its first row only
    for (std::size_t i = 0; i < kTableRows; ++i)
        if (distinct == 0 || rows[distinct - 1].key != rows[i].key)
            rows[distinct++] = rows[i];
    return std::pair{rows, distinct};
}();

/// The key index sorted and made at compile time: finding a tag needs no start-up work and no
/// heap, and a program that never asks the dictionary touches none of it.
constexpr std::size_t kDistinctKeys = kSortedRows.second;

/// The position of key in the sorted index, or kDistinctKeys when the table lacks it.
std::size_t IndexOf(std::uint32_t key)
{
    const auto first = kSortedRows.first.begin();
    const auto last = first + kDistinctKeys;
    const auto it = std::lower_bound(first, last, key, [](const KeyRow& row, std::uint32_t k) { return row.key < k; });
    return it != last && it->key == key ? static_cast<std::size_t>(it - first) : kDistinctKeys;
}

} // namespace

const CDicomDictionary& DicomDictionaryInstance()
{
    static const CDicomDictionary dictionary;
    return dictionary;
}

CDicomDictionary::CDicomDictionary() = default;

const CDicomDictionary::Texts& CDicomDictionary::TextsAt(std::size_t i) const
{
    std::call_once(m_entriesMade, [this] {
        m_pTextsMade = std::make_unique<std::once_flag[]>(kDistinctKeys);
        m_pTexts = std::make_unique<Texts[]>(kDistinctKeys);
    });
    // Each row's texts are made once for all threads; the other rows' are left untouched.
    std::call_once(m_pTextsMade[i], [this, i] {
        const DICOMDICT_ENTRY& row = kDictionaryTable[kSortedRows.first[i].row];
        m_pTexts[i] = {QString::fromLatin1(row.name), QString::fromLatin1(row.vr[0])};
    });
    return m_pTexts[i];
}

const DICOMDICT_ENTRY* CDicomDictionary::Find(std::uint32_t key) const
{
    const std::size_t i = IndexOf(key);
    return i == kDistinctKeys ? nullptr : &kDictionaryTable[kSortedRows.first[i].row];
}

const QString& CDicomDictionary::Name(std::uint32_t key) const
{
    static const QString none;
    const std::size_t i = IndexOf(key);
    return i == kDistinctKeys ? none : TextsAt(i).strName;
}

const QString& CDicomDictionary::DefaultVR(std::uint32_t key) const
{
    static const QString none;
    const std::size_t i = IndexOf(key);
    return i == kDistinctKeys ? none : TextsAt(i).strVR;
}

std::size_t CDicomDictionary::size() const
{
    return kDistinctKeys;
}

QString DicomDictLookupVR(WORD group, WORD element)
{
    return DicomDictionaryInstance().DefaultVR(DicomDictKey(group, element));
}

QString DicomDictLookupName(WORD group, WORD element)
{
    return DicomDictionaryInstance().Name(DicomDictKey(group, element));
}

WORD FoldDictionaryGroup(WORD group)
{
    if ((group & 0xFF00) == 0x5400)
        return 0x5400;
    if ((group & 0xF000) == 0x6000)
        return 0x6000;
    return group;
}
