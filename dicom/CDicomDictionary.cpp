#include "dicom/CDicomDictionary.h"

#include <iterator>

namespace {

const DICOMDICT_ENTRY kDictionaryTable[] = {
#include "dicom/DicomDictionaryTable.inc"
};

} // namespace

const CDicomDictionary& DicomDictionaryInstance()
{
    static const CDicomDictionary dictionary;
    return dictionary;
}

CDicomDictionary::CDicomDictionary()
{
    for (const DICOMDICT_ENTRY& row : kDictionaryTable)
        m_map.try_emplace(DicomDictKey(row.group, row.element), // never replaces: first row wins
                          Row{&row, QString::fromLatin1(row.name), QString::fromLatin1(row.vr[0])});
}

const DICOMDICT_ENTRY* CDicomDictionary::Find(std::uint32_t key) const
{
    const auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : it->second.pEntry;
}

const QString& CDicomDictionary::Name(std::uint32_t key) const
{
    static const QString none;
    const auto it = m_map.find(key);
    return it == m_map.end() ? none : it->second.strName;
}

const QString& CDicomDictionary::DefaultVR(std::uint32_t key) const
{
    static const QString none;
    const auto it = m_map.find(key);
    return it == m_map.end() ? none : it->second.strVR;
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
