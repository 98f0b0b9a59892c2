// A sample is the Bits Stored bits of its cell that end at High Bit: whatever the cell holds
// beside them is no part of it, and a signed sample takes its sign from High Bit. Read from
// native frames by every path the reader has: decoded on demand, all at once, and taken over
// in place as a multi-frame file's frames are.
#include "OwnPixelsCases.h"
#include "SampleCellFiles.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct CellCase
{
    const char* name;
    unsigned bitsAllocated, bitsStored;
    int highBit; // negative: no High Bit element
    unsigned signedness;
    std::vector<int> cells;   ///< as the file holds them
    std::vector<int> samples; ///< as the image must hold them
};

// clang-format off
const CellCase kCellCases[] = {
    {"12of16JunkAbove", 16, 12, 11, 0,
     {0xA000, 0xAFFF, 0xA123, 0x5000, 0xF800, 0x0FFF, 0x0000, 0x1001},
     {0, 4095, 0x123, 0, 0x800, 4095, 0, 1}},
    {"12of16NoHighBitElement", 16, 12, -1, 0,
     {0xA000, 0xAFFF, 0xA123, 0x5000, 0xF800, 0x0FFF, 0x0000, 0x1001},
     {0, 4095, 0x123, 0, 0x800, 4095, 0, 1}},
    {"Signed12of16AsStored", 16, 12, 11, 1,
     {0x0FFF, 0x0800, 0x07FF, 0x0000, 0x0001, 0x0FFE, 0x0C00, 0x0400},
     {-1, -2048, 2047, 0, 1, -2, -1024, 1024}},
    {"Signed12of16SignExtended", 16, 12, 11, 1,
     {0xFFFF, 0xF800, 0x07FF, 0x0000, 0x0001, 0xFFFE, 0xFC00, 0x0400},
     {-1, -2048, 2047, 0, 1, -2, -1024, 1024}},
    {"Signed12of16JunkAbove", 16, 12, 11, 1,
     {0x5FFF, 0x3800, 0xF7FF, 0xA000, 0x9001, 0x1FFE, 0x6C00, 0xE400},
     {-1, -2048, 2047, 0, 1, -2, -1024, 1024}},
    {"All16Stored", 16, 16, 15, 0,
     {0xFFFF, 0x8000, 0xA000, 0, 1, 0x7FFF, 0x1234, 0xF00F},
     {0xFFFF, 0x8000, 0xA000, 0, 1, 0x7FFF, 0x1234, 0xF00F}},
    // Samples that do not sit at the bottom of their cells are taken as the cells stand.
    {"12of16AtTheTop", 16, 12, 15, 0,
     {0xA000, 0xAFF0, 0x1230, 0x5000, 0xF800, 0x0FF0, 0x0000, 0x1010},
     {0xA000, 0xAFF0, 0x1230, 0x5000, 0xF800, 0x0FF0, 0x0000, 0x1010}},
    {"7of8JunkAbove", 8, 7, 6, 0,
     {0x80, 0xFF, 0x7F, 0x00, 0x81, 0x40, 0xC0, 0x3F},
     {0, 0x7F, 0x7F, 0, 1, 0x40, 0x40, 0x3F}},
    {"Signed6of8", 8, 6, 5, 1,
     {0x3F, 0x20, 0x1F, 0x00, 0xC1, 0x7E, 0xA0, 0xFF},
     {-1, -32, 31, 0, 1, -2, -32, -1}},
    // Packed 12-bit cells: two samples in three bytes, nothing beside them, a sign at bit 11.
    {"12Packed", 12, 12, 11, 0,
     {0xFFF, 0x800, 0x7FF, 0x000, 0x001, 0xFFE, 0xC00, 0x400},
     {4095, 2048, 2047, 0, 1, 4094, 3072, 1024}},
    {"Signed12Packed", 12, 12, 11, 1,
     {0xFFF, 0x800, 0x7FF, 0x000, 0x001, 0xFFE, 0xC00, 0x400},
     {-1, -2048, 2047, 0, 1, -2, -1024, 1024}},
};
// clang-format on

std::string CellBytes(const CellCase& c, int frames)
{
    std::string cells;
    for (int f = 0; f < frames; ++f) {
        if (c.bitsAllocated == 12) {
            for (std::size_t i = 0; i + 1 < c.cells.size(); i += 2) {
                const auto a = static_cast<unsigned>(c.cells[i]), b = static_cast<unsigned>(c.cells[i + 1]);
                cells += static_cast<char>(a & 0xFF);
                cells += static_cast<char>(((a >> 8) & 0x0F) | ((b & 0x0F) << 4));
                cells += static_cast<char>((b >> 4) & 0xFF);
            }
            continue;
        }
        for (int v : c.cells)
            cells += c.bitsAllocated == 8 ? std::string(1, static_cast<char>(v)) : Le16(static_cast<unsigned>(v));
    }
    return cells;
}

class SampleCellTest : public ::testing::TestWithParam<CellCase>
{};

} // namespace

TEST_P(SampleCellTest, EveryReadingPathGivesTheStoredSamples)
{
    const CellCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const int frames : {1, 3}) {
        CellModule m;
        m.rows = 2;
        m.columns = 4;
        m.bitsAllocated = c.bitsAllocated;
        m.bitsStored = c.bitsStored;
        m.highBit = c.highBit;
        m.pixelRepresentation = c.signedness;
        m.frames = frames == 1 ? nullptr : "3";
        const std::string path = dir.filePath(QStringLiteral("cells.dcm")).toStdString();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << CellFile(m, CellBytes(c, frames));
        // bDecodeAll, and whether the frames' blocks are taken over by their images.
        for (const auto& [bDecodeAll, bAdopt] : {std::pair{false, false}, {true, false}, {false, true}}) {
            SCOPED_TRACE(::testing::Message()
                         << frames << " frames, decode all " << bDecodeAll << ", adopt " << bAdopt);
            CDicomFile file;
            file.m_bAdoptNativeFrames = bAdopt;
            ASSERT_TRUE(file.Open(QString::fromStdString(path), bDecodeAll));
            ASSERT_EQ(file.m_nFrames, static_cast<std::uint32_t>(frames));
            for (int f = 0; f < frames; ++f) {
                MCImage* pFrame = file.GetFrame(static_cast<UINT>(f));
                ASSERT_NE(pFrame, nullptr);
                EXPECT_EQ(FrameSamples(*pFrame), c.samples) << "frame " << f;
                // The range a 16-bit frame's window is made from is its samples' own.
                const auto [lo, hi] = std::minmax_element(c.samples.begin(), c.samples.end());
                if (pFrame->Header()->Bits() == 16) {
                    EXPECT_EQ(pFrame->Header()->MinValue(), *lo);
                    EXPECT_EQ(pFrame->Header()->MaxValue(), *hi);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, SampleCellTest, ::testing::ValuesIn(kCellCases),
                         [](const ::testing::TestParamInfo<CellCase>& info) { return std::string(info.param.name); });
