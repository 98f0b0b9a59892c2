#pragma once
// Byte builders and field helpers for the network tests.
#include "netprint/MCNetFieldArray.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <string>
#include <vector>

/// Builds a byte string piece by piece; numbers little endian unless big is set.
class ByteBuilder
{
public:
    explicit ByteBuilder(bool big = false) : m_bBig(big) {}
    ByteBuilder& U8(unsigned v)
    {
        m_Bytes.push_back(static_cast<BYTE>(v));
        return *this;
    }
    ByteBuilder& U16(unsigned v)
    {
        return m_bBig ? U8(v >> 8).U8(v) : U8(v).U8(v >> 8);
    }
    ByteBuilder& U32(std::uint32_t v)
    {
        return m_bBig ? U16(v >> 16).U16(v & 0xFFFF) : U16(v & 0xFFFF).U16(v >> 16);
    }
    ByteBuilder& BE32(std::uint32_t v) { return U8(v >> 24).U8(v >> 16).U8(v >> 8).U8(v); }
    ByteBuilder& Str(const std::string& s)
    {
        m_Bytes.insert(m_Bytes.end(), s.begin(), s.end());
        return *this;
    }
    ByteBuilder& Append(const std::vector<BYTE>& b)
    {
        m_Bytes.insert(m_Bytes.end(), b.begin(), b.end());
        return *this;
    }
    /// A tag.
    ByteBuilder& Tag(unsigned group, unsigned element) { return U16(group).U16(element); }
    /// An implicit VR header.
    ByteBuilder& Implicit(unsigned group, unsigned element, std::uint32_t length)
    {
        return Tag(group, element).U32(length);
    }
    /// An explicit VR header with a 16-bit length.
    ByteBuilder& Short(unsigned group, unsigned element, const char* vr, unsigned length)
    {
        return Tag(group, element).Str(vr).U16(length);
    }
    /// An explicit VR header with two reserved bytes and a 32-bit length.
    ByteBuilder& Long(unsigned group, unsigned element, const char* vr, std::uint32_t length)
    {
        return Tag(group, element).Str(vr).U16(0).U32(length);
    }
    const std::vector<BYTE>& Bytes() const { return m_Bytes; }

private:
    bool m_bBig;
    std::vector<BYTE> m_Bytes;
};

/// One P-DATA-TF PDU holding one item.
inline std::vector<BYTE> PDataPDU(BYTE control, const std::vector<BYTE>& fragment, BYTE pcid = 1)
{
    return ByteBuilder()
        .U8(0x04).U8(0).BE32(static_cast<std::uint32_t>(fragment.size() + 6))
        .BE32(static_cast<std::uint32_t>(fragment.size() + 2)).U8(pcid).U8(control)
        .Append(fragment).Bytes();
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
