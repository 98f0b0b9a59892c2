#pragma once
// The files where the header probe and a whole read could once judge apart: Number of Frames
// after the pixel data, an encapsulated image that declares 2147483647 frames in one fragment,
// and a file larger than the reader takes (sparse, so it costs no disk). And small files of
// millions of empty items, which only the probe's count of elements and items shows to be
// large once read.
#include "DataSetBytes.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

/// Writes the case named name ("FramesAfterPixelData", "ManyFramesOneFragment", "OverTwoGiB";
/// of 32 x 32 8-bit frames: "AgreeingFramesAfterPixelData", four frames' samples and Number of
/// Frames 4 after them, "UncountedFrames", two frames' samples and no Number of Frames) at
/// path; false when it cannot be written.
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
    } else if (name == "AgreeingFramesAfterPixelData" || name == "UncountedFrames") {
        const bool agreeing = name == "AgreeingFramesAfterPixelData";
        std::string samples(std::size_t{32} * 32 * (agreeing ? 4 : 2), '\0');
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<char>((i * 7 + i / 1024 * 50) % 251);
        bytes = DicomFileBytes(
            DataSetBytes()
                .Patient()
                .Image(32, 32)
                .Element(0x7FE0, 0x0010, "OB", samples)
                .Raw(agreeing ? DataSetBytes().Text(0x0028, 0x0008, "IS", "4").Bytes() : std::string())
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

/// Where the empty items of a many-items file stand.
enum class ManyItemsAt {
    KeptGroup,       ///< a sequence of undefined length in a group the probe keeps
    PassedOverGroup, ///< a sequence of defined length in a group the probe passes over
    AfterPixelData,  ///< a sequence of undefined length after native Pixel Data
    Fragments,       ///< fragments of encapsulated Pixel Data (RLE), after its offset table
};

/// Writes at path a 32 x 32 gray image whose data set holds nItems empty items where says;
/// false when it cannot be written.
inline bool WriteManyItemsFile(const std::string& path, std::uint32_t nItems, ManyItemsAt where)
{
    const std::string item = DataSetBytes().Item(0).Bytes();
    std::string items;
    items.reserve(item.size() * nItems);
    for (std::uint32_t i = 0; i < nItems; ++i)
        items += item;
    DataSetBytes data;
    data.Patient();
    const char* syntax = kExplicitLittleSyntax;
    switch (where) {
    case ManyItemsAt::KeptGroup:
        data.Header(0x0008, 0x1115, "SQ", kUndefinedItemLength).Raw(items).SequenceEnd().Image(32, 32).Pixels(32 * 32);
        break;
    case ManyItemsAt::PassedOverGroup:
        data.Image(32, 32)
            .Header(0x0040, 0x0275, "SQ", static_cast<std::uint32_t>(items.size()))
            .Raw(items)
            .Pixels(32 * 32);
        break;
    case ManyItemsAt::AfterPixelData:
        data.Image(32, 32).Pixels(32 * 32).Header(0xFFFA, 0xFFFA, "SQ", kUndefinedItemLength).Raw(items).SequenceEnd();
        break;
    case ManyItemsAt::Fragments:
        syntax = "1.2.840.10008.1.2.5";
        data.Image(32, 32, 8, "1").Header(0x7FE0, 0x0010, "OB", kUndefinedItemLength).Item(0).Raw(items).SequenceEnd();
        break;
    }
    const std::string bytes = DicomFileBytes(data.Bytes(), syntax);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}
