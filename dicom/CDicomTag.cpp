#include "dicom/CDicomTag.h"

#include "dicom/CDicomDictionary.h"

#include <cstdlib>

CTagData::~CTagData()
{
    std::free(m_pData);
    m_pData = nullptr;
    m_wLength = 0;
    m_dwLength = 0;
}

CDicomTag::~CDicomTag()
{
    for (CDicomTag* child : m_arrChildren)
        delete child;
}

bool CDicomTag::SetVRFromDictionary()
{
    if (m_wElement == 0) {
        m_VR.m_strVR = QStringLiteral("UL");
        return true;
    }
    const QString vr = DicomDictLookupVR(FoldDictionaryGroup(m_wGroup), m_wElement);
    if (vr.isEmpty())
        return false;
    m_VR.m_strVR = vr.toUpper();
    return true;
}

bool CDicomTag::SetNameFromDictionary()
{
    if (m_wElement == 0) {
        m_strName = QStringLiteral("Group Length");
        return true;
    }
    const QString name = DicomDictLookupName(FoldDictionaryGroup(m_wGroup), m_wElement);
    if (name.isEmpty())
        return false;
    m_strName = name;
    return true;
}

bool CDicomTag::HasLongLength() const
{
    if (m_wGroup == 0xFFFE)
        return true;
    if (m_Data.LengthInUse() > 0xFFFF)
        return true;
    return IsLongLengthVR(m_VR.Effective());
}
