#pragma once
// PDU and field helpers for the network tests; element bytes come from DataSetBytes.
#include "DataSetBytes.h"
#include "netprint/MCNetFieldArray.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <string>
#include <vector>

/// One P-DATA-TF PDU holding one item.
inline std::vector<BYTE> PDataPDU(BYTE control, const std::vector<BYTE>& fragment, BYTE pcid = 1)
{
    return DataSetBytes()
        .U8(0x04)
        .U8(0)
        .BE32(static_cast<std::uint32_t>(fragment.size() + 6))
        .BE32(static_cast<std::uint32_t>(fragment.size() + 2))
        .U8(pcid)
        .U8(control)
        .Append(fragment)
        .Vector();
}

inline std::vector<BYTE> Concat(std::vector<BYTE> a, const std::vector<BYTE>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// The value bytes of a field as a string.
inline std::string ValueOf(const MCNetField* field)
{
    if (!field || !field->m_pValue)
        return {};
    return std::string(reinterpret_cast<const char*>(field->m_pValue), field->GetValueLength());
}

inline std::uint32_t Big32At(const std::vector<BYTE>& b, std::size_t pos)
{
    return std::uint32_t{b[pos]} << 24 | std::uint32_t{b[pos + 1]} << 16 | std::uint32_t{b[pos + 2]} << 8 | b[pos + 3];
}
