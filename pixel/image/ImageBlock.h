#pragma once
// Helpers shared by the pixel layer's converters, resamplers and renderer; not for other folders.
#include "pixel/image/MCImage.h"
#include "platform/MallocPtr.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

/// The gray ramp in 256 four-byte entries: entry i = i, i, i, 0 (the same bytes in R, G, B
/// and in B, G, R order).
inline void SetGrayRamp(BYTE* pEntries) noexcept
{
    for (int i = 0; i < 256; ++i) {
        pEntries[4 * i + 0] = pEntries[4 * i + 1] = pEntries[4 * i + 2] = static_cast<BYTE>(i);
        pEntries[4 * i + 3] = 0;
    }
}

using AllocFn = BYTE* (*)(int, int);

/// A block from one of the allocators, whose sides are int; null for larger sides.
inline BYTE* AllocSized(AllocFn alloc, std::uint64_t width, std::uint64_t height)
{
    constexpr auto kMaxSide = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    if (width > kMaxSide || height > kMaxSide)
        return nullptr;
    return alloc(static_cast<int>(width), static_cast<int>(height));
}

inline bool IsPaletteLayout(UINT nLayout) noexcept
{
    return nLayout == MCIMAGE_PALETTE || nLayout == MCIMAGE_PALETTE16;
}

inline bool IsGray32Image(const MCIMAGEHEADER& header) noexcept
{
    return header.Bits() == 32 && header.Layout() == MCIMAGE_GRAY32;
}

inline MCIMAGEHEADER* HeaderOf(BYTE* pBlock) noexcept
{
    return reinterpret_cast<MCIMAGEHEADER*>(pBlock);
}

inline std::uint64_t PixelCount(const MCIMAGEHEADER& header) noexcept
{
    return std::uint64_t{header.Width()} * header.Height();
}

/// Entry of a 16-bit palette. An index at or above the entry count shows the last entry, and
/// an image without entries shows black, so a bad index never reads past the palette.
inline const BYTE* PaletteEntry16(const MCIMAGEHEADER& header, UINT index) noexcept
{
    static constexpr BYTE kBlack[4] = {0, 0, 0, 0};
    const UINT entries = header.PaletteEntries();
    if (entries == 0)
        return kBlack;
    return header.Palette() + 4 * std::size_t{std::min(index, entries - 1)};
}

inline std::uint16_t LoadU16(const BYTE* p) noexcept
{
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline void StoreU16(BYTE* p, std::uint16_t v) noexcept
{
    std::memcpy(p, &v, 2);
}

/// A 16-bit sample, signed or unsigned by the header.
inline std::int64_t LoadSample16(const BYTE* p, bool bSigned) noexcept
{
    const std::uint16_t raw = LoadU16(p);
    return bSigned ? std::int64_t{static_cast<std::int16_t>(raw)} : std::int64_t{raw};
}

/// A 32-bit gray sample, signed or unsigned by the header.
inline std::int64_t LoadSample32(const BYTE* p, bool bSigned) noexcept
{
    std::uint32_t raw;
    std::memcpy(&raw, p, 4);
    return bSigned ? std::int64_t{static_cast<std::int32_t>(raw)} : std::int64_t{raw};
}

/// Low and high bound of a mapping to 0..255. Kept in 64 bits so that window values near the
/// ends of the 32-bit range cannot overflow.
struct MapBounds
{
    std::int64_t low = 0;
    std::int64_t high = 0;
};

inline BYTE ClampLevel(double v) noexcept
{
    if (!(v > 0.0))
        return 0;
    if (v >= 255.0)
        return 255;
    return static_cast<BYTE>(v);
}

/// trunc(float(s - L) / float(H - L) x 255 + 0.5), the product taken in single precision;
/// 0 when H equals L.
inline BYTE LevelOf(std::int64_t s, const MapBounds& b) noexcept
{
    if (b.high == b.low)
        return 0;
    const float ratio = static_cast<float>(s - b.low) / static_cast<float>(b.high - b.low);
    const float product = ratio * 255.0f;
    return ClampLevel(std::trunc(static_cast<double>(product) + 0.5));
}

/// trunc(double(float(s - L) / float(H - L)) x 255 + 0.5): the ratio in single precision, the
/// product in double (the renderer's tables over a sample range).
inline BYTE LevelOfRatio(std::int64_t s, const MapBounds& b) noexcept
{
    if (b.high == b.low)
        return 0;
    const float ratio = static_cast<float>(s - b.low) / static_cast<float>(b.high - b.low);
    return ClampLevel(std::trunc(static_cast<double>(ratio) * 255.0 + 0.5));
}

/// The image window: C - w/2 + 1 .. C + w/2 with the width halved as unsigned; a window of
/// width 0 or 1 becomes C .. C + 1.
inline MapBounds WindowBounds(const MCIMAGEHEADER& header) noexcept
{
    const std::int64_t center = header.WindowCenter();
    const std::int64_t half = static_cast<std::uint32_t>(header.WindowWidth()) / 2;
    const std::int64_t a = center - half + 1;
    const std::int64_t b = center + half;
    MapBounds m{std::min(a, b), std::max(a, b)};
    if (m.high == m.low)
        m.high = m.low + 1;
    return m;
}

/// The window with the width halved as signed, widened so that it reaches below the maximum
/// and above the minimum.
inline MapBounds SignedWindowBounds(const MCIMAGEHEADER& header) noexcept
{
    const std::int64_t center = header.WindowCenter();
    const std::int64_t half = header.WindowWidth() / 2;
    const std::int64_t a = center - half + 1;
    const std::int64_t b = center + half;
    MapBounds m{std::min({a, b, std::int64_t{header.MaxValue()} - 1}), std::max(a, b)};
    if (m.high == m.low)
        m.high = m.low + 1;
    m.high = std::max(m.high, std::int64_t{header.MinValue()} + 1);
    return m;
}

/// The sample range when it is not inverted, else the signed window.
inline MapBounds RangeBounds(const MCIMAGEHEADER& header) noexcept
{
    if (header.MaxValue() >= header.MinValue())
        return MapBounds{header.MinValue(), header.MaxValue()};
    return SignedWindowBounds(header);
}

/// Range of some samples: lo > hi when there are none.
struct SampleRange
{
    std::int64_t lo = std::numeric_limits<std::int64_t>::max();
    std::int64_t hi = std::numeric_limits<std::int64_t>::min();
};

/// Limits count 16-bit samples (signed or unsigned by bSigned) to lo .. hi, which must lie in
/// the samples' domain with lo <= hi, writing them to pOut (which may be pIn; null for none),
/// and returns the range of the limited samples. Samples within *pPadding (when given and not
/// empty; its ends in the samples' domain) become lo and are left out of the range. A long run
/// is split over the worker pool.
SampleRange LimitSamples16(const BYTE* pIn, BYTE* pOut, std::uint64_t count, bool bSigned, std::int64_t lo,
                           std::int64_t hi, const SamplePadding* pPadding = nullptr);

/// The vector widths in bytes LimitSamples16 can run on this processor, narrowest first: 16
/// everywhere, 32 and 64 where the processor has the wider registers. It takes the widest; each
/// gives the same samples and range.
std::vector<std::size_t> LimitSamples16Widths();

/// LimitSamples16 on this thread alone, in vectors of nVectorBytes (one of
/// LimitSamples16Widths): what the widths are compared by.
SampleRange LimitSamples16Run(std::size_t nVectorBytes, const BYTE* pIn, BYTE* pOut, std::uint64_t count, bool bSigned,
                              std::int64_t lo, std::int64_t hi, const SamplePadding* pPadding = nullptr);

/// Wherever one of count 16-bit samples at pSource lies within the padding, the sample at the
/// same place of pTarget becomes it. Nothing for empty padding.
void PutBackPadding16(const BYTE* pSource, BYTE* pTarget, std::uint64_t count, bool bSigned,
                      const SamplePadding& padding);

/// Sets the min and max of a 16-bit gray header as UpdateImageMinMax sets them for samples of
/// the given range.
void SetGray16MinMax(MCIMAGEHEADER* pHeader, const SampleRange& range);
