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
        m_map.emplace(DicomDictKey(row.group, row.element), &row); // never replaces: first row wins
}

const DICOMDICT_ENTRY* CDicomDictionary::Find(std::uint32_t key) const
{
    const auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : it->second;
}

QString DicomDictLookupVR(WORD group, WORD element)
{
    const DICOMDICT_ENTRY* row = DicomDictionaryInstance().Find(DicomDictKey(group, element));
    return row ? QString::fromLatin1(row->vr[0]) : QString();
}

QString DicomDictLookupName(WORD group, WORD element)
{
    const DICOMDICT_ENTRY* row = DicomDictionaryInstance().Find(DicomDictKey(group, element));
    return row ? QString::fromLatin1(row->name) : QString();
}

WORD FoldDictionaryGroup(WORD group)
{
    if ((group & 0xFF00) == 0x5400)
        return 0x5400;
    if ((group & 0xF000) == 0x6000)
        return 0x6000;
    return group;
}
