#pragma once
// Small builders for elements in the dicom tests.
#include "DataSetBytes.h"
#include "dicom/CDicomTag.h"

#include <QString>

#include <cstring>
#include <string>

/// A new element with this value (none when empty) and, when given, this VR; the caller owns it.
inline CDicomTag* Make(WORD group, WORD element, const std::string& value, const char* vr = nullptr)
{
    auto* tag = new CDicomTag(group, element);
    if (vr)
        tag->SetVR(QString::fromLatin1(vr));
    if (!value.empty())
        tag->SetValue(value.data(), static_cast<DWORD>(value.size()));
    return tag;
}

/// The 4-byte value of a UL element, in the host's order.
inline DWORD ULValue(const CDicomTag* tag)
{
    DWORD value = 0;
    std::memcpy(&value, tag->m_Data.m_pData, 4);
    return value;
}
