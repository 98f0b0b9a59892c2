/*
 * Turns the image pixel module elements into the plain numbers of CPixelModule, and works out
 * frame sizes and palette tables from them. RefreshFromTags sets the compression to "NONE" and
 * feeds each element up to group 0028 to ApplyTag, which dispatches on the tag key. ReadPalette
 * copies the three palette tables into C-heap buffers, which ClearPixelModule and the destructor
 * free. GetPalette8 and GetPaletteIndex read those buffers. GetFrameGeometry derives sizes from
 * rows, columns, samples and bits, and LimitFramesToPixelData uses them to cap the frame count.
 */
#include "dicom/CPixelModule.h"

#include "dicom/CDicomTag.h"
#include "dicom/DicomAlloc.h"
#include "dicom/DicomCharset.h"
#include "dicom/DicomTags.h"
#include "dicom/TransferSyntax.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace dicomtag;

namespace {

/// An unsigned attribute: US and UL values read unsigned from their bytes (Rows 40000 stays
/// 40000); any other VR through GetInt, negative values giving 0.
std::uint32_t UnsignedValue(const CDicomTag* tag)
{
    const std::string_view bytes = tag->m_Data.Bytes();
    const BYTE* p = reinterpret_cast<const BYTE*>(bytes.data());
    const QString& vr = tag->m_VR.m_strVR;
    // With no VR, a 2-byte value is taken as US. The bytes are little-endian: 0x40 0x9C give
    // 0x9C40, which is 40000, and a lone byte is returned as it is.
    if (vr == QLatin1String("US") || (vr.isEmpty() && bytes.size() == 2)) {
        if (bytes.size() < 2)
            return bytes.size() == 1 ? p[0] : 0;
        return static_cast<std::uint32_t>(p[0] | (p[1] << 8));
    }
    // A UL of fewer than four bytes falls through to GetInt.
    if (vr == QLatin1String("UL") && bytes.size() >= 4)
        return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
               | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return static_cast<std::uint32_t>(std::max(tag->GetInt(), 0));
}

std::uint16_t Unsigned16(const CDicomTag* tag)
{
    // Clamped rather than cut, so 70000 becomes 65535 instead of wrapping to 4464.
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(UnsignedValue(tag), 0xFFFF));
}

/// The ratio of the two numbers of a two-valued text, kept only between 0.1 and 10; 0
/// when there is none.
double RatioOf(const CDicomTag* tag)
{
    if (tag->m_Data.Bytes().empty())
        return 0.0;
    // Only the text before the first zero byte counts.
    const std::string_view text = tag->m_Data.Bytes().substr(0, tag->m_Data.Bytes().find('\0'));
    if (text.size() > 128 || text.find('/') != std::string_view::npos)
        return 0.0;
    // A backslash must separate two values, and a leading backslash means there is no first value.
    const std::size_t slash = text.find('\\');
    if (slash == std::string_view::npos || slash == 0)
        return 0.0;
    const double a = ParseDoubleText(text.substr(0, slash));
    const double b = ParseDoubleText(text.substr(slash + 1));
    if (a == 0.0 || b == 0.0)
        return 0.0;
    const double r = a / b;
    // "0.5\0.25" gives 2.0, and "1\20" gives 0.05, which is outside the range, so 0.
    return (r > 0.1 && r < 10.0) ? r : 0.0;
}

// Maps the plain, large and segmented data elements of each colour to 0 red, 1 green or 2 blue,
// and anything else to -1.
int ColorOfDataTag(DicomTagKey key)
{
    switch (key.Packed()) {
    case kRedPaletteColorLookupTableData.Packed():
    case kLargeRedPaletteColorLookupTableData.Packed():
    case kSegmentedRedPaletteColorLookupTableData.Packed(): return 0;
    case kGreenPaletteColorLookupTableData.Packed():
    case kLargeGreenPaletteColorLookupTableData.Packed():
    case kSegmentedGreenPaletteColorLookupTableData.Packed(): return 1;
    case kBluePaletteColorLookupTableData.Packed():
    case kLargeBluePaletteColorLookupTableData.Packed():
    case kSegmentedBluePaletteColorLookupTableData.Packed(): return 2;
    default: return -1;
    }
}

} // namespace

const char* CompressionNameOfTransferSyntax(const QString& strUID)
{
    // Blanks are trimmed before the lookup, so a UID padded to even length still matches its row.
    const QString uid = TrimBlanks(strUID);
    if (uid.isEmpty())
        return "UNKNOWN";
    const TransferSyntaxRow* pRow = FindTransferSyntax(uid);
    return pRow ? pRow->pszCompression : "UNKNOWN";
}

CPixelModule::~CPixelModule()
{
    ClearPixelModule();
}

void CPixelModule::ClearPixelModule()
{
    // The buffers are freed before the struct is reset; resetting first would lose the pointers.
    for (BYTE*& data : m_aPalette.pData)
        std::free(data);
    m_aPalette = DicomPalette{};
    m_nFrames = m_nRows = m_nColumns = 0;
    m_nDeclaredFrames = 0;
    m_nBitsAllocated = m_nBitsStored = m_nSamplesPerPixel = 0;
    m_dSpacingRatio = m_dAspectRatio = 0.0;
    std::memset(m_szCompression, 0, sizeof m_szCompression);
    m_nPlanarConfiguration = 0;
    m_nPixelRepresentation = 0;
    m_bHasWindow = false;
    m_nWindowCenter = m_nWindowWidth = 0;
    m_bHasRescale = false;
    m_dRescaleIntercept = m_dRescaleSlope = 0.0;
}

void CPixelModule::SetCompression(const char* pszName)
{
    std::memset(m_szCompression, 0, sizeof m_szCompression);
    // After the memset, strncpy of at most 47 bytes always leaves a terminating zero, so a longer
    // name is cut.
    std::strncpy(m_szCompression, pszName, sizeof m_szCompression - 1);
}

void CPixelModule::ApplyTag(CDicomTag* pTag)
{
    if (!pTag)
        return;
    CDicomTag* tag = pTag;
    if (tag->Key() == kTransferSyntaxUID) {
        // The Transfer Syntax UID lives in group 0002, so it is handled before the group filter
        // below. Its text is read with ISO_IR 100.
        SetCompression(CompressionNameOfTransferSyntax(tag->GetDisplayText(QStringLiteral("ISO_IR 100"))));
        return;
    }
    if (tag->m_wGroup != 0x0028)
        return;
    switch (tag->Key().Packed()) {
    case kSamplesPerPixel.Packed(): m_nSamplesPerPixel = Unsigned16(tag); return;
    case kPlanarConfiguration.Packed(): m_nPlanarConfiguration = static_cast<BYTE>(tag->GetInt()); return;
    // A negative count is none; the count is bounded by the pixel data once its size is
    // known (LimitFramesToPixelData).
    case kNumberOfFrames.Packed(): m_nFrames = static_cast<std::uint32_t>(std::max(tag->GetInt(), 0)); return;
    case kRows.Packed(): m_nRows = UnsignedValue(tag); return;
    case kColumns.Packed(): m_nColumns = UnsignedValue(tag); return;
    case kPixelSpacing.Packed(): {
        // RatioOf gives either 0 or a value between 0.1 and 10, so a found ratio is always kept;
        // with none, the previous ratio stays.
        const double r = RatioOf(tag);
        if (r > 0.01)
            m_dSpacingRatio = r;
        return;
    }
    case kPixelAspectRatio.Packed(): {
        const double r = RatioOf(tag);
        if (r != 0.0)
            m_dAspectRatio = r;
        return;
    }
    case kBitsAllocated.Packed(): m_nBitsAllocated = Unsigned16(tag); return;
    case kBitsStored.Packed(): m_nBitsStored = Unsigned16(tag); return;
    case kPixelRepresentation.Packed(): m_nPixelRepresentation = static_cast<signed char>(tag->GetInt()); return;
    // Either element alone sets m_bHasWindow; the other value stays as it was.
    case kWindowCenter.Packed():
        m_bHasWindow = true;
        m_nWindowCenter = tag->GetIntFromText();
        return;
    case kWindowWidth.Packed():
        m_bHasWindow = true;
        m_nWindowWidth = tag->GetIntFromText();
        return;
    // Only a nonzero intercept marks a rescale; the flag is never cleared here once set.
    case kRescaleIntercept.Packed():
        m_dRescaleIntercept = tag->GetDoubleFromText();
        if (m_dRescaleIntercept != 0.0)
            m_bHasRescale = true;
        return;
    case kRescaleSlope.Packed():
        // A slope of 0 reads as 1, and only a slope other than 1 marks a rescale. A missing or
        // blank slope therefore does not turn an intercept of 0 into a rescale.
        m_dRescaleSlope = tag->GetDoubleFromText();
        if (m_dRescaleSlope == 0.0)
            m_dRescaleSlope = 1.0;
        if (m_dRescaleSlope != 1.0)
            m_bHasRescale = true;
        return;
    default: break;
    }
    // The VR of the smallest and largest pixel value elements follows the pixel representation
    // read so far. Pixel Representation has a lower tag, so in ascending order it is applied
    // first.
    if (tag->Key() >= kSmallestValidPixelValue && tag->Key() <= kLargestImagePixelValueInPlane) {
        const QString& vr = tag->m_VR.Effective();
        if (vr == QLatin1String("US") && m_nPixelRepresentation >= 1)
            tag->SetVR(QStringLiteral("SS"));
        else if (vr == QLatin1String("SS") && m_nPixelRepresentation <= 0)
            tag->SetVR(QStringLiteral("US"));
    }
}

void CPixelModule::RefreshFromTags(const std::vector<CDicomTag*>& tags)
{
    // A data set without a Transfer Syntax UID is read as uncompressed; a UID met later overwrites
    // this.
    SetCompression("NONE");
    for (CDicomTag* tag : tags) {
        if (!tag)
            continue;
        // Relies on the list being in ascending group order. Null entries are skipped.
        if (tag->m_wGroup > 0x0028)
            break;
        ApplyTag(tag);
    }
    // An image with rows but no Number of Frames counts as one frame.
    if (m_nFrames == 0 && m_nRows != 0)
        m_nFrames = 1;
}

bool CPixelModule::ReadPalette(const std::vector<CDicomTag*>& tags)
{
    for (const CDicomTag* tag : tags) {
        if (!tag || tag->m_wGroup != 0x0028)
            continue;
        const DWORD length = tag->m_Data.LengthInUse();
        const WORD element = tag->m_wElement;
        // The three descriptors are consecutive elements, so color is the offset from the red one.
        // Each must hold exactly three 16-bit little-endian values: count, first mapped value and
        // bits.
        if (tag->Key() >= kRedPaletteColorLookupTableDescriptor
            && tag->Key() <= kBluePaletteColorLookupTableDescriptor) {
            const std::string_view bytes = tag->m_Data.Bytes();
            if (length != 6 || bytes.size() != 6)
                return false;
            const BYTE* p = reinterpret_cast<const BYTE*>(bytes.data());
            const int color = element - kRedPaletteColorLookupTableDescriptor.element;
            m_aPalette.nEntries[color] = static_cast<std::uint32_t>(p[0] | (p[1] << 8));
            m_aPalette.nFirstMapped[color] = static_cast<std::uint16_t>(p[2] | (p[3] << 8));
            m_aPalette.nBitsPerEntry[color] = static_cast<std::int16_t>(p[4] | (p[5] << 8));
            continue;
        }
        const int color = ColorOfDataTag(tag->Key());
        if (color < 0)
            continue;
        const std::string_view bytes = tag->m_Data.Bytes();
        if (length == 0 || bytes.empty())
            return false;
        std::uint32_t& entries = m_aPalette.nEntries[color];
        std::int16_t& bits = m_aPalette.nBitsPerEntry[color];
        // A count of 0 is derived from the data when bits are known: 512 bytes at 16 bits give 256
        // entries.
        if (entries == 0 && bits > 0)
            entries = static_cast<std::uint32_t>(static_cast<std::uint64_t>(bytes.size()) * 8
                                                 / static_cast<std::uint64_t>(bits));
        // Without a count the table cannot be checked against its data, nor indexed safely.
        if (entries == 0)
            return false;
        // When the data size disagrees with the descriptor, the bits are taken from the bytes per
        // entry. With 256 entries, 512 bytes and 12 bits, 384 is expected, and 512 / 256 * 8 gives
        // 16 bits.
        if (bytes.size()
            != static_cast<std::uint64_t>(entries) * static_cast<std::uint64_t>(std::max<int>(bits, 0)) / 8) {
            const std::uint64_t perEntry = bytes.size() / entries * 8;
            if (perEntry != 8 && perEntry != 16)
                return false;
            bits = static_cast<std::int16_t>(perEntry);
        }
        // The data is copied before the old table is freed, so a failed allocation leaves the
        // previous table in place.
        BYTE* copy = static_cast<BYTE*>(DicomMalloc(bytes.size()));
        if (!copy)
            return false;
        std::memcpy(copy, bytes.data(), bytes.size());
        std::free(m_aPalette.pData[color]);
        m_aPalette.pData[color] = copy;
        m_aPalette.nDataSize[color] = static_cast<std::uint32_t>(bytes.size());
    }
    // Equal counts are required, so a list without palette elements, with all three counts at 0,
    // also gives true.
    return m_aPalette.nEntries[0] == m_aPalette.nEntries[1] && m_aPalette.nEntries[1] == m_aPalette.nEntries[2];
}

// nColor is not checked and must be 0, 1 or 2; the public wrappers pass exactly these.
BYTE* CPixelModule::GetPalette8(int nColor) const
{
    const BYTE* data = m_aPalette.pData[nColor];
    if (!data)
        return nullptr;
    const std::uint32_t entries = m_aPalette.nEntries[nColor];
    const int bits = m_aPalette.nBitsPerEntry[nColor];
    // Bit depths other than 8 and 16 need no source bytes, because they build a ramp.
    const std::uint64_t needed = bits == 8 ? entries : bits == 16 ? 2ull * entries : 0;
    if (needed > m_aPalette.nDataSize[nColor])
        return nullptr; // never read past the table's data
    // At least one byte is allocated, so even a count of 0 gives a buffer to free.
    BYTE* table = static_cast<BYTE*>(DicomMalloc(std::max<std::uint32_t>(entries, 1)));
    if (!table)
        return nullptr;
    if (bits == 8) {
        std::memcpy(table, data, entries);
    } else if (bits == 16) {
        // Each 16-bit entry is cut to its high byte. When every high byte is 0, as with entries 0
        // to 255 stored in 16 bits, the low bytes are used instead.
        bool allZero = true;
        for (std::uint32_t i = 0; i < entries; ++i) {
            table[i] = data[2 * i + 1];
            allZero &= table[i] == 0;
        }
        if (allZero)
            for (std::uint32_t i = 0; i < entries; ++i)
                table[i] = data[2 * i];
    } else {
        for (std::uint32_t i = 0; i < entries; ++i)
            table[i] = static_cast<BYTE>(i % 256);
    }
    return table;
}

std::uint32_t CPixelModule::GetPaletteIndex(int nColor, int nPixelValue) const
{
    if (nColor < 0 || nColor > 2 || m_aPalette.nEntries[nColor] == 0)
        return 0;
    const std::uint16_t stored = m_aPalette.nFirstMapped[nColor];
    // A stored 0xFFF0 is -16 when the pixel representation is signed, so pixel -16 maps to index
    // 0; unsigned, it is 65520.
    const int first = m_nPixelRepresentation >= 1 ? static_cast<std::int16_t>(stored) : stored;
    const long long index = static_cast<long long>(nPixelValue) - first;
    // Clamped to the table: with 256 entries and first value 0, pixel 300 gives index 255, and any
    // negative index gives 0.
    return static_cast<std::uint32_t>(std::clamp<long long>(index, 0, m_aPalette.nEntries[nColor] - 1));
}

FrameGeometry CPixelModule::GetFrameGeometry(bool bColourRoom) const
{
    FrameGeometry g;
    g.nRows = m_nRows;
    g.nColumns = m_nColumns;
    g.nSamples = std::max<int>(m_nSamplesPerPixel, 1);
    g.nBitsAllocated = m_nBitsAllocated;
    // Integer division, so 12 bits allocated give 0 and 16 give 2.
    g.nBytesPerSample = m_nBitsAllocated / 8;
    g.nPlanar = m_nPlanarConfiguration;
    g.bColourRoom = bColourRoom;
    g.nPixels = std::uint64_t{m_nRows} * m_nColumns;
    // Rows and columns may each be near 2^32: the product is taken in 128 bits and saturates.
    const unsigned __int128 bits = static_cast<unsigned __int128>(g.nSamples) * m_nBitsAllocated * m_nRows * m_nColumns;
    // Bits are divided by 8 after the product: 512 x 512 x 1 x 16 bits make 524288 bytes, or
    // 1572864 with colour room.
    const unsigned __int128 bytes = bits / 8 * (bColourRoom ? 3 : 1);
    g.nFrameBytes = bytes > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
    return g;
}

void CPixelModule::LimitFramesToPixelData(std::uint64_t nPixelBytes)
{
    // A frame size of 0 (no rows, columns or bits) leaves the count as it is.
    const std::uint64_t frameSize = GetNativeFrameSize();
    if (frameSize == 0)
        return;
    // Only ever lowers the count: 10 frames of 524288 bytes with 2621440 pixel bytes become 5.
    m_nFrames = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_nFrames, nPixelBytes / frameSize));
}
