#pragma once
// The bytes of one encoded message: one or more complete PDUs ready to send, or the output
// of an encoder. The object owns its bytes.
#include "platform/WinTypes.h"

#include <cstddef>
#include <utility>
#include <vector>

class MCNetData
{
public:
    MCNetData() = default;
    explicit MCNetData(std::vector<BYTE> bytes) : m_Bytes(std::move(bytes)) {}
    virtual ~MCNetData() = default;

    const BYTE* Data() const { return m_Bytes.data(); }
    std::size_t Length() const { return m_Bytes.size(); }

    std::vector<BYTE> m_Bytes;
};
