#pragma once
// Data set bytes as a file or a network peer holds them, built element by element: explicit or
// implicit VR, little or big endian, items and delimiters, a file meta group in front, and the
// packing of sample values. Every test folder builds its byte fixtures with these.
#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::uint32_t kUndefinedItemLength = 0xFFFFFFFFu;
inline constexpr const char* kExplicitLittleSyntax = "1.2.840.10008.1.2.1";
inline constexpr const char* kSecondaryCaptureClass = "1.2.840.10008.5.1.4.1.1.7";

/// Two bytes, least significant first.
inline std::string Le16(unsigned v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

/// Four bytes, least significant first.
inline std::string Le32(std::uint32_t v)
{
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}

/// Each value as two bytes, least significant first.
inline std::vector<std::uint8_t> Le16Bytes(const std::vector<int>& values)
{
    std::vector<std::uint8_t> out;
    out.reserve(values.size() * 2);
    for (int v : values) {
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    return out;
}

/// Each value as four bytes, least significant first.
inline std::vector<std::uint8_t> Le32Bytes(const std::vector<long long>& values)
{
    std::vector<std::uint8_t> out;
    out.reserve(values.size() * 4);
    for (long long v : values)
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<std::uint8_t>((v >> (8 * k)) & 0xFF));
    return out;
}

/// A VR whose explicit header has two reserved bytes and a 32-bit length.
inline bool HasLongLengthHeader(const std::string& vr)
{
    for (const char* longVR : {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"})
        if (vr == longVR)
            return true;
    return vr.empty();
}

/// Bytes appended piece by piece in one encoding; the encoding can change on the way (a meta
/// group before an implicit data set). Numbers follow the builder's byte order.
class DataSetBytes
{
public:
    explicit DataSetBytes(bool explicitVR = true, bool littleEndian = true)
        : m_bExplicit(explicitVR), m_bLittle(littleEndian)
    {}

    // ---- Numbers as values, in the builder's byte order ----
    std::string Word16(unsigned v) const
    {
        const char lo = static_cast<char>(v & 0xFF), hi = static_cast<char>((v >> 8) & 0xFF);
        return m_bLittle ? std::string{lo, hi} : std::string{hi, lo};
    }
    std::string Word32(std::uint32_t v) const
    {
        return m_bLittle ? Word16(v & 0xFFFF) + Word16(v >> 16) : Word16(v >> 16) + Word16(v & 0xFFFF);
    }

    // ---- Plain bytes ----
    DataSetBytes& U8(unsigned v)
    {
        m_bytes += static_cast<char>(v & 0xFF);
        return *this;
    }
    DataSetBytes& U16(unsigned v) { return Raw(Word16(v)); }
    DataSetBytes& U32(std::uint32_t v) { return Raw(Word32(v)); }
    /// Four bytes, most significant first, whatever the builder's order (network lengths).
    DataSetBytes& BE32(std::uint32_t v) { return U8(v >> 24).U8(v >> 16).U8(v >> 8).U8(v); }
    DataSetBytes& Raw(const std::string& bytes)
    {
        m_bytes += bytes;
        return *this;
    }
    DataSetBytes& Append(const std::vector<std::uint8_t>& bytes)
    {
        m_bytes.append(bytes.begin(), bytes.end());
        return *this;
    }
    /// Explicit or implicit VR from here on.
    DataSetBytes& Explicit(bool explicitVR)
    {
        m_bExplicit = explicitVR;
        return *this;
    }

    // ---- Element headers ----
    DataSetBytes& Tag(unsigned group, unsigned element) { return U16(group).U16(element); }
    /// Tag, VR (when explicit) and length field in the builder's encoding, without a value.
    DataSetBytes& Header(unsigned group, unsigned element, const char* vr, std::uint32_t length)
    {
        if (!m_bExplicit)
            return ImplicitHeader(group, element, length);
        return HasLongLengthHeader(vr) ? LongHeader(group, element, vr, length)
                                       : ShortHeader(group, element, vr, length);
    }
    DataSetBytes& ImplicitHeader(unsigned group, unsigned element, std::uint32_t length)
    {
        return Tag(group, element).U32(length);
    }
    /// Explicit VR with a 16-bit length, whatever the VR.
    DataSetBytes& ShortHeader(unsigned group, unsigned element, const char* vr, unsigned length)
    {
        return Tag(group, element).Raw(vr).U16(length);
    }
    /// Explicit VR with two reserved bytes and a 32-bit length, whatever the VR.
    DataSetBytes& LongHeader(unsigned group, unsigned element, const char* vr, std::uint32_t length)
    {
        return Tag(group, element).Raw(vr).U16(0).U32(length);
    }

    // ---- Whole elements ----
    /// The value exactly as given, in the builder's encoding.
    DataSetBytes& Element(unsigned group, unsigned element, const char* vr, const std::string& value)
    {
        return Header(group, element, vr, static_cast<std::uint32_t>(value.size())).Raw(value);
    }
    /// The value padded to even length as a writer pads it: UI and OB with a zero byte, the
    /// rest with a space.
    DataSetBytes& Text(unsigned group, unsigned element, const char* vr, std::string value)
    {
        if (value.size() % 2)
            value += (std::string(vr) == "UI" || std::string(vr) == "OB") ? '\0' : ' ';
        return Element(group, element, vr, value);
    }
    DataSetBytes& US(unsigned group, unsigned element, unsigned value)
    {
        return Element(group, element, "US", Word16(value));
    }
    /// Explicit VR with a 16-bit length and the value as given.
    DataSetBytes& ShortElement(unsigned group, unsigned element, const char* vr, const std::string& value)
    {
        return ShortHeader(group, element, vr, static_cast<unsigned>(value.size())).Raw(value);
    }
    DataSetBytes& ImplicitElement(unsigned group, unsigned element, const std::string& value)
    {
        return ImplicitHeader(group, element, static_cast<std::uint32_t>(value.size())).Raw(value);
    }

    // ---- Items and delimiters ----
    DataSetBytes& Item(std::uint32_t length = kUndefinedItemLength) { return Tag(0xFFFE, 0xE000).U32(length); }
    DataSetBytes& ItemEnd() { return Delimiter(0xE00D); }
    DataSetBytes& SequenceEnd() { return Delimiter(0xE0DD); }
    /// (FFFE,element) with a zero length.
    DataSetBytes& Delimiter(unsigned element) { return Tag(0xFFFE, element).U32(0); }

    // ---- Common modules ----
    /// SOP class and instance, modality, patient name and id.
    DataSetBytes& Patient(const char* sopClass = kSecondaryCaptureClass)
    {
        return Text(0x0008, 0x0016, "UI", sopClass)
            .Text(0x0008, 0x0018, "UI", "1.2.3.4")
            .Text(0x0008, 0x0060, "CS", "OT")
            .Text(0x0010, 0x0010, "PN", "Doe^John")
            .Text(0x0010, 0x0020, "LO", "12345");
    }
    /// Samples, photometric interpretation, Number of Frames when given, rows, columns, bits
    /// allocated and stored.
    DataSetBytes& Image(unsigned rows, unsigned columns, unsigned bits = 8, const char* frames = nullptr,
                        const char* photometric = "MONOCHROME2", unsigned samples = 1)
    {
        US(0x0028, 0x0002, samples).Text(0x0028, 0x0004, "CS", photometric);
        if (frames)
            Text(0x0028, 0x0008, "IS", frames);
        return US(0x0028, 0x0010, rows).US(0x0028, 0x0011, columns).US(0x0028, 0x0100, bits).US(0x0028, 0x0101, bits);
    }
    /// Native OB Pixel Data of n bytes of one value.
    DataSetBytes& Pixels(std::size_t n, char fill = '\x40')
    {
        return Element(0x7FE0, 0x0010, "OB", std::string(n, fill));
    }

    const std::string& Bytes() const { return m_bytes; }
    std::vector<std::uint8_t> Vector() const { return {m_bytes.begin(), m_bytes.end()}; }

private:
    bool m_bExplicit;
    bool m_bLittle;
    std::string m_bytes;
};

/// Preamble, "DICM" and a file meta group (explicit VR little endian, with its group length)
/// naming the transfer syntax.
inline std::string FileMeta(const char* transferSyntax = kExplicitLittleSyntax)
{
    DataSetBytes rest;
    rest.Element(0x0002, 0x0001, "OB", std::string("\0\1", 2)).Text(0x0002, 0x0010, "UI", transferSyntax);
    DataSetBytes meta;
    meta.Element(0x0002, 0x0000, "UL", Le32(static_cast<std::uint32_t>(rest.Bytes().size()))).Raw(rest.Bytes());
    return std::string(128, '\0') + "DICM" + meta.Bytes();
}

/// A whole file: FileMeta() and the data set after it.
inline std::string DicomFileBytes(const std::string& dataSet, const char* transferSyntax = kExplicitLittleSyntax)
{
    return FileMeta(transferSyntax) + dataSet;
}
