#pragma once
// The image pixel module attributes of a data set as plain numbers, derived element by
// element from groups 0002 to 0028, for the pixel layer to read.
#include "platform/WinTypes.h"

#include <QString>

#include <cstdint>
#include <vector>

class CDicomTag;

/// The shape of one frame, worked out once (CPixelModule::GetFrameGeometry) and handed to the
/// reader, every decoder and every encoder. Sizes are taken in 128 bits and saturate at
/// UINT64_MAX, so a frame too large for 64 bits never wraps to a small size.
struct FrameGeometry
{
    std::uint32_t nRows = 0;
    std::uint32_t nColumns = 0;
    int nSamples = 1; ///< samples a pixel as stored, at least 1
    int nBitsAllocated = 0;
    int nBytesPerSample = 0;       ///< bits allocated / 8
    int nPlanar = 0;               ///< planar configuration
    bool bColourRoom = false;      ///< one sample a pixel that is not gray: room for three
    std::uint64_t nPixels = 0;     ///< rows x columns
    std::uint64_t nFrameBytes = 0; ///< bytes of one frame (tripled with bColourRoom)

    /// Whether a frame of this size fits one frame buffer of the Pixel Data element.
    bool FitsFrameBuffer() const { return nFrameBytes != 0 && nFrameBytes <= 0x7FFFFFFF; }
};

/// The three colour palettes: descriptors first, then the data buffers (C heap, owned).
struct DicomPalette
{
    std::uint32_t nEntries[3] = {0, 0, 0}; ///< red, green, blue
    std::int16_t nBitsPerEntry[3] = {0, 0, 0};
    BYTE* pData[3] = {nullptr, nullptr, nullptr};
    std::uint32_t nDataSize[3] = {0, 0, 0};    ///< bytes
    std::uint16_t nFirstMapped[3] = {0, 0, 0}; ///< the descriptors' second value, as stored
};

class CPixelModule
{
public:
    CPixelModule() = default;
    virtual ~CPixelModule();
    CPixelModule(const CPixelModule&) = delete;
    CPixelModule& operator=(const CPixelModule&) = delete;

    /// Updates the attributes from one element of the module; any other element, and null,
    /// change nothing. May change the VR of (0028,0104)..(0028,0111) to follow the pixel
    /// representation.
    void ApplyTag(CDicomTag* pTag);
    /// Compression "NONE", then ApplyTag over the list up to the first group above 0028;
    /// one frame when there are rows but no frame count.
    void RefreshFromTags(const std::vector<CDicomTag*>& tags);
    /// Reads the palettes of group 0028. False for a malformed descriptor or data element, a
    /// table whose entry count cannot be known, or entry counts that differ.
    bool ReadPalette(const std::vector<CDicomTag*>& tags);
    /// New tables of the colour's entry count (free them with free()); null without data.
    BYTE* GetRedPalette8() const { return GetPalette8(0); }
    BYTE* GetGreenPalette8() const { return GetPalette8(1); }
    BYTE* GetBluePalette8() const { return GetPalette8(2); }
    /// The table index of a stored pixel value for a colour (0 red, 1 green, 2 blue): the
    /// first mapped value subtracted (signed when the pixel representation is), then
    /// clamped to the table. 0 for a colour without entries.
    std::uint32_t GetPaletteIndex(int nColor, int nPixelValue) const;

    /// The frame's shape; bColourRoom leaves room for three samples where a lone sample is
    /// not gray (a compressed stream may hold colour the module does not announce).
    FrameGeometry GetFrameGeometry(bool bColourRoom = false) const;
    /// Bytes of one native frame; UINT64_MAX when they do not fit in 64 bits.
    std::uint64_t GetNativeFrameSize() const { return GetFrameGeometry().nFrameBytes; }
    /// Lowers the frame count to what nPixelBytes of native pixel data can hold.
    void LimitFramesToPixelData(std::uint64_t nPixelBytes);

    /// Sets every attribute to 0 and frees the palettes.
    void ClearPixelModule();

    std::uint32_t m_nFrames = 0;
    /// The frame count the data set declares where its pixel data begin (Number of Frames,
    /// else 1 for an image), set by the header probe and by a whole read alike: an object that
    /// declares more than one frame is multi-frame for both, however few frames its pixel data
    /// hold, and Number of Frames met only after the pixel data does not count for either.
    std::uint32_t m_nDeclaredFrames = 0;
    std::uint32_t m_nRows = 0;
    std::uint32_t m_nColumns = 0;
    std::uint16_t m_nBitsAllocated = 0;
    std::uint16_t m_nBitsStored = 0;
    std::uint16_t m_nSamplesPerPixel = 0;
    double m_dSpacingRatio = 0.0;
    double m_dAspectRatio = 0.0;
    char m_szCompression[48] = {};
    BYTE m_nPlanarConfiguration = 0;
    signed char m_nPixelRepresentation = 0;
    DicomPalette m_aPalette;
    bool m_bHasWindow = false;
    std::int32_t m_nWindowCenter = 0;
    std::int32_t m_nWindowWidth = 0;
    bool m_bHasRescale = false;
    double m_dRescaleIntercept = 0.0;
    double m_dRescaleSlope = 0.0;

private:
    BYTE* GetPalette8(int nColor) const;
    void SetCompression(const char* pszName);
};

/// The compression name of a Transfer Syntax UID: "NONE", "JPEG", "JPEG Lossless",
/// "JPEG-LS Lossless", "JPEG-LS Lossy", "JPEG2000 Lossless", "JPEG2000 Lossy", "RLE",
/// "MPEG", or "UNKNOWN" for an empty or unknown UID. Compared whole, ignoring case.
const char* CompressionNameOfTransferSyntax(const QString& strUID);
