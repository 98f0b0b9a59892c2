#pragma once
// Small gray DICOM files whose pixel module or pixel data a reader can take wrongly: samples
// with other bits beside them in their cells, frames fewer than the data set declares, two
// samples a pixel, Number of Frames values that are no count. Built byte by byte, each a few
// hundred bytes.
#include "DataSetBytes.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kRleLosslessSyntax = "1.2.840.10008.1.2.5";

/// The pixel module of a gray image as given, each element written (frames and high bit only
/// when given: a null frames text writes no Number of Frames, a negative high bit no High Bit).
struct CellModule
{
    unsigned rows = 8, columns = 8;
    unsigned bitsAllocated = 16, bitsStored = 16;
    int highBit = 15;
    unsigned pixelRepresentation = 0;
    const char* frames = nullptr;
    unsigned samples = 1;
    const char* photometric = "MONOCHROME2";
};

/// Patient, the pixel module and the pixel data, explicit VR little endian.
inline DataSetBytes CellDataSet(const CellModule& m)
{
    DataSetBytes ds;
    ds.Patient().US(0x0028, 0x0002, m.samples).Text(0x0028, 0x0004, "CS", m.photometric);
    if (m.frames)
        ds.Text(0x0028, 0x0008, "IS", m.frames);
    ds.US(0x0028, 0x0010, m.rows).US(0x0028, 0x0011, m.columns).US(0x0028, 0x0100, m.bitsAllocated);
    ds.US(0x0028, 0x0101, m.bitsStored);
    if (m.highBit >= 0)
        ds.US(0x0028, 0x0102, static_cast<unsigned>(m.highBit));
    ds.US(0x0028, 0x0103, m.pixelRepresentation);
    return ds;
}

/// A whole native file: the module and these cells as the Pixel Data value (padded to even).
inline std::string CellFile(const CellModule& m, std::string cells)
{
    if (cells.size() % 2 != 0)
        cells.push_back('\0');
    return DicomFileBytes(CellDataSet(m).Element(0x7FE0, 0x0010, m.bitsAllocated > 8 ? "OW" : "OB", cells).Bytes());
}

/// Little-endian 16-bit cells of these values.
inline std::string Cells16(const std::vector<int>& values)
{
    std::string out;
    for (int v : values)
        out += Le16(static_cast<unsigned>(v) & 0xFFFF);
    return out;
}

/// n samples of a smooth ramp in 0 .. top, varied so that a filter has something to change.
inline std::vector<int> Ramp(std::size_t n, int top, int seed = 0)
{
    std::vector<int> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<int>((i * 37 + (i / 8) * 11 + static_cast<std::size_t>(seed))
                                  % static_cast<std::size_t>(top + 1));
    return out;
}

/// An RLE file of 8 x 8 8-bit frames: the data set declares nDeclared frames, the pixel data
/// hold nHeld fragments, one whole frame each.
inline std::string RleFramesFile(const char* declared, unsigned nHeld)
{
    CellModule m;
    m.bitsAllocated = m.bitsStored = 8;
    m.highBit = 7;
    m.frames = declared;
    DataSetBytes ds = CellDataSet(m);
    ds.LongHeader(0x7FE0, 0x0010, "OB", kUndefinedItemLength).Item(0);
    for (unsigned f = 0; f < nHeld; ++f) {
        // One segment: a literal run of the frame's 64 bytes.
        std::string fragment(64, '\0');
        fragment[0] = 1;
        fragment[4] = 64;
        fragment += static_cast<char>(63);
        for (int i = 0; i < 64; ++i)
            fragment += static_cast<char>((i * 3 + static_cast<int>(f) * 40) & 0xFF);
        if (fragment.size() % 2 != 0)
            fragment.push_back('\0');
        ds.Item(static_cast<std::uint32_t>(fragment.size())).Raw(fragment);
    }
    ds.SequenceEnd();
    return DicomFileBytes(ds.Bytes(), kRleLosslessSyntax);
}

/// A file no frame of which is to be read, and the reason a reader gives for it.
struct RefusedCellFile
{
    const char* name;
    std::string bytes;
    std::string reason;
};

/// Files whose pixel data hold fewer frames than the data set declares, a file of two samples a
/// pixel, colour of 16-bit samples, and palette colour without its lookup tables: opened as what
/// they hold, each would be filtered and saved as an image its data set does not describe.
inline std::vector<RefusedCellFile> RefusedCellFiles()
{
    constexpr std::size_t frame = 8 * 8 * 2;
    const std::string three = Cells16(Ramp(3 * 64, 4000));
    CellModule declared3;
    declared3.frames = "3";
    CellModule declaredMillion;
    declaredMillion.frames = "1000000";
    CellModule twoSamples;
    twoSamples.bitsAllocated = twoSamples.bitsStored = 8;
    twoSamples.highBit = 7;
    twoSamples.samples = 2;
    CellModule noTables = twoSamples;
    noTables.samples = 1;
    noTables.photometric = "PALETTE COLOR";
    const std::string indices = Cells16(Ramp(32, 255)); // 64 8-bit indices
    CellModule rgb16;
    rgb16.samples = 3;
    rgb16.photometric = "RGB";
    return {
        {"half_frame_missing", CellFile(declared3, three.substr(0, frame * 5 / 2)),
         "the pixel data hold 2 of the 3 frames"},
        {"one_whole_frame", CellFile(declared3, three.substr(0, frame + 10)), "the pixel data hold 1 of the 3 frames"},
        {"million_declared", CellFile(declaredMillion, three), "the pixel data hold 3 of the 1000000 frames"},
        {"rle_last_fragment_missing", RleFramesFile("3", 2), "the pixel data hold 2 of the 3 frames"},
        {"two_samples", CellFile(twoSamples, std::string(8 * 8 * 2, '\x40')),
         "its pixels have 2 samples each; 1, 3 or 4 are read"},
        {"palette_without_tables", CellFile(noTables, indices),
         "its palette colour lookup tables are missing or short"},
        {"rgb_16_bit", CellFile(rgb16, Cells16(Ramp(3 * 64, 4000))),
         "its colour samples have 16 bits each; 8 are read"},
    };
}

/// One-frame 8 x 8 16-bit images whose Number of Frames is no count of frames.
inline std::vector<std::pair<const char*, std::string>> UncountableFramesFiles()
{
    std::vector<std::pair<const char*, std::string>> out;
    for (const char* frames : {"0", "-2", "abc"}) {
        CellModule m;
        m.frames = frames;
        out.emplace_back(frames, CellFile(m, Cells16(Ramp(64, 4000, 5))));
    }
    return out;
}
