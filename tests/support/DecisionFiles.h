#pragma once
// The files where the header probe and a whole read could once judge apart: Number of Frames
// after the pixel data, an encapsulated image that declares 2147483647 frames in one fragment,
// and a file larger than the reader takes (sparse, so it costs no disk).
#include "DataSetBytes.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

/// Writes the case named name ("FramesAfterPixelData", "ManyFramesOneFragment", "OverTwoGiB")
/// at path; false when it cannot be written.
inline bool WriteDecisionFile(const std::string& name, const std::string& path)
{
    std::string bytes;
    std::uint64_t size = 0;
    if (name == "FramesAfterPixelData") {
        bytes = DicomFileBytes(DataSetBytes()
                                   .Patient()
                                   .Image(32, 32)
                                   .Element(0x7FE0, 0x0010, "OB", std::string(32 * 32, '\x40'))
                                   .Raw(DataSetBytes().Text(0x0028, 0x0008, "IS", "2").Bytes())
                                   .Bytes());
    } else if (name == "ManyFramesOneFragment") {
        bytes = DicomFileBytes(DataSetBytes()
                                   .Patient()
                                   .Image(32, 32, 8, "2147483647")
                                   .Header(0x7FE0, 0x0010, "OB", kUndefinedItemLength)
                                   .Item(0)
                                   .Item(8)
                                   .Raw(std::string(8, '\0'))
                                   .SequenceEnd()
                                   .Bytes(),
                               "1.2.840.10008.1.2.5");
    } else {
        // Over 2 GiB: a pixel data element that runs to the end of the file.
        const std::uint32_t length = 0x80000000u;
        bytes = DicomFileBytes(DataSetBytes().Patient().Image(32, 32).Header(0x7FE0, 0x0010, "OB", length).Bytes());
        size = bytes.size() + length;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    std::error_code error;
    if (size != 0)
        std::filesystem::resize_file(path, size, error);
    return out && !error;
}
