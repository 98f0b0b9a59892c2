#pragma once
// One small image file per transfer syntax, the same for every test folder: the reader, the
// header probe and both programs are shown the same bytes, so that what each says of a syntax
// can be compared.
#include "DataSetBytes.h"

#include <fstream>
#include <string>

/// Rows and columns of every syntax file; one 8-bit gray frame.
inline constexpr unsigned kSyntaxFileSide = 32;

/// A syntax file's bytes: the file meta group names syntax; the data set is explicit VR, big
/// endian when bBigEndian. Without a fragment the pixel data are the frame's native samples (a
/// ramp); with one they are encapsulated: undefined length, an empty offset table, the fragment
/// as the one item, the delimiter.
inline std::string SyntaxFileBytes(const char* syntax, const std::string& fragment, bool bBigEndian = false)
{
    DataSetBytes data(true, !bBigEndian);
    data.Patient().Image(kSyntaxFileSide, kSyntaxFileSide);
    if (fragment.empty()) {
        std::string ramp(kSyntaxFileSide * kSyntaxFileSide, '\0');
        for (std::size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = static_cast<char>(i % 251);
        data.Element(0x7FE0, 0x0010, "OB", ramp);
    } else {
        const std::string item = fragment.size() % 2 ? fragment + '\0' : fragment;
        data.Header(0x7FE0, 0x0010, "OB", kUndefinedItemLength)
            .Item(0)
            .Item(static_cast<std::uint32_t>(item.size()))
            .Raw(item)
            .SequenceEnd();
    }
    return DicomFileBytes(data.Bytes(), syntax);
}

/// Writes SyntaxFileBytes at path; false when it cannot be written.
inline bool WriteSyntaxFile(const std::string& path, const char* syntax, const std::string& fragment,
                            bool bBigEndian = false)
{
    const std::string bytes = SyntaxFileBytes(syntax, fragment, bBigEndian);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}
