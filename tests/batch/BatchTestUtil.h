#pragma once
// Small DICOM files built byte by byte, and a temporary folder tree, for the batch tests.
#include <QString>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

/// Explicit VR little endian elements, as a file holds them.
class DicomBytes
{
public:
    static std::string U16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
    static std::string U32(unsigned long v) { return U16(v & 0xFFFF) + U16((v >> 16) & 0xFFFF); }

    DicomBytes& Element(unsigned group, unsigned element, const char* vr, std::string value)
    {
        if (value.size() % 2)
            value += (std::string(vr) == "UI" || std::string(vr) == "OB") ? '\0' : ' ';
        m_bytes += U16(group) + U16(element) + vr;
        const std::string v(vr);
        if (v == "OB" || v == "OW" || v == "SQ" || v == "UN" || v == "UT")
            m_bytes += std::string(2, '\0') + U32(value.size());
        else
            m_bytes += U16(static_cast<unsigned>(value.size()));
        m_bytes += value;
        return *this;
    }
    DicomBytes& Raw(const std::string& bytes)
    {
        m_bytes += bytes;
        return *this;
    }
    /// SOP class and instance, modality, patient name and id.
    DicomBytes& Patient()
    {
        return Element(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7")
            .Element(0x0008, 0x0018, "UI", "1.2.3.4")
            .Element(0x0008, 0x0060, "CS", "OT")
            .Element(0x0010, 0x0010, "PN", "Doe^John")
            .Element(0x0010, 0x0020, "LO", "12345");
    }
    /// A monochrome image module of the given depth; frames, when given, as Number of Frames.
    DicomBytes& Image(unsigned rows, unsigned columns, const char* frames = nullptr, unsigned bits = 8)
    {
        Element(0x0028, 0x0002, "US", U16(1)).Element(0x0028, 0x0004, "CS", "MONOCHROME2");
        if (frames)
            Element(0x0028, 0x0008, "IS", frames);
        return Element(0x0028, 0x0010, "US", U16(rows))
            .Element(0x0028, 0x0011, "US", U16(columns))
            .Element(0x0028, 0x0100, "US", U16(bits))
            .Element(0x0028, 0x0101, "US", U16(bits));
    }
    /// Native pixel data of n bytes.
    DicomBytes& Pixels(std::size_t n) { return Element(0x7FE0, 0x0010, "OB", std::string(n, '\x40')); }
    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

/// Preamble, "DICM" and a file meta group naming explicit VR little endian, then the data set.
inline std::string Part10(const std::string& dataSet)
{
    DicomBytes rest;
    rest.Element(0x0002, 0x0001, "OB", std::string("\0\1", 2)).Element(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    DicomBytes meta;
    meta.Element(0x0002, 0x0000, "UL", DicomBytes::U32(rest.Bytes().size())).Raw(rest.Bytes());
    return std::string(128, '\0') + "DICM" + meta.Bytes() + dataSet;
}

/// A folder under the system's temporary folder, removed with everything in it.
class TempTree
{
public:
    TempTree()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "batchtest.XXXXXX").string();
        m_root = mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
    }
    ~TempTree()
    {
        std::error_code error;
        std::filesystem::remove_all(m_root, error);
    }
    const std::filesystem::path& Root() const { return m_root; }
    QString Path(const std::string& relative = std::string()) const
    {
        return QString::fromStdString((relative.empty() ? m_root : m_root / relative).string());
    }
    /// Writes bytes to root/relative, making the folders on the way.
    void Write(const std::string& relative, const std::string& bytes) const
    {
        const std::filesystem::path path = m_root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void Folder(const std::string& relative) const { std::filesystem::create_directories(m_root / relative); }

private:
    std::filesystem::path m_root;
};
