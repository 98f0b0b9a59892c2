// Per-frame sample preparation for the frame builders: native bytes of every photometric
// interpretation and planar configuration become the sample order of MCImage; the pixel range
// of a frame and the data set's default window.
#include "pixel/file/CDicomFile.h"

#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "pixel/image/ColourSpace.h"
#include "pixel/file/FrameSamples.h"
#include "pixel/image/ImageBlock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

using namespace dicomtag;

namespace {

using colour::FullRangeToRgb;
using colour::IctToRgb;
using colour::PartialRangeToRgb;

BYTE Subtract(int a, int b, int c)
{
    return static_cast<BYTE>(std::max(a - b - c, 0));
}

BYTE* AllocBytes(std::uint64_t n)
{
    if (n == 0 || n > kMaxImageBlock)
        return nullptr;
    return static_cast<BYTE*>(std::malloc(static_cast<std::size_t>(n)));
}

// Sample p of pixel j: from plane p with planar configuration 1, else from the interleaved
// group of nSamples bytes.
inline BYTE SampleAt(const BYTE* f, std::size_t j, int p, int nSamples, bool bPlanar, std::size_t n)
{
    return bPlanar ? f[static_cast<std::size_t>(p) * n + j] : f[j * nSamples + p];
}

// A saturating double to int conversion (out-of-range doubles are undefined for a cast).
int ToIntSaturated(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

} // namespace

bool CDicomFile::PixelCount(std::uint64_t* pnPixels) const
{
    const std::uint64_t n = std::uint64_t{m_nRows} * m_nColumns;
    if (n == 0 || n > kMaxImageBlock / 4)
        return false;
    *pnPixels = n;
    return true;
}

BYTE* CDicomFile::PrepareFramePixels(const BYTE* pFrame, std::uint64_t nLength, UINT* pnSize) const
{
    std::uint64_t n64 = 0;
    if (!pFrame || !PixelCount(&n64))
        return nullptr;
    const std::size_t n = static_cast<std::size_t>(n64);
    const auto finish = [&](CMallocPtr<BYTE>& out, std::uint64_t size) {
        if (pnSize)
            *pnSize = static_cast<UINT>(size);
        return out.release();
    };

    if (m_nBitsAllocated == 32) {
        if (nLength < 4 * n64)
            return nullptr;
        CMallocPtr<BYTE> out(AllocBytes(4 * n64));
        if (!out)
            return nullptr;
        std::memcpy(out.get(), pFrame, 4 * n);
        return finish(out, 4 * n64);
    }
    if (m_nBitsAllocated != 8)
        return nullptr;

    // Frames a JPEG-LS stream decoded into are pixel-interleaved whatever the data set's planar
    // configuration says, as JPEG and JPEG 2000 frames are.
    const bool bPlanar = m_nPlanarConfiguration == 1 && !IsJPEGLSLossy() && !IsJPEGLSLossless();
    const bool bGray = IsMonochrome1() || IsMonochrome2() || IsPaletteColor();
    const auto copy = [&](std::uint64_t size) -> BYTE* {
        if (nLength < size)
            return nullptr;
        CMallocPtr<BYTE> out(AllocBytes(size));
        if (!out)
            return nullptr;
        std::memcpy(out.get(), pFrame, static_cast<std::size_t>(size));
        return finish(out, size);
    };
    // Three planes (or interleaved triples) through a per-pixel conversion into R, G, B.
    // The conversion is a distinct type per call, so it is inlined into the loop, and the
    // layout is chosen once, outside it.
    const auto convert3 = [&](bool bPlanes, auto convert) -> BYTE* {
        if (nLength < 3 * n64)
            return nullptr;
        CMallocPtr<BYTE> out(AllocBytes(3 * n64));
        if (!out)
            return nullptr;
        BYTE* o = out.get();
        if (bPlanes) {
            const BYTE* p0 = pFrame;
            const BYTE* p1 = pFrame + n;
            const BYTE* p2 = pFrame + 2 * n;
            for (std::size_t j = 0; j < n; ++j)
                convert(p0[j], p1[j], p2[j], o + 3 * j);
        } else {
            for (std::size_t j = 0; j < n; ++j)
                convert(pFrame[3 * j], pFrame[3 * j + 1], pFrame[3 * j + 2], o + 3 * j);
        }
        return finish(out, 3 * n64);
    };
    const auto fullRange = [](int y, int cb, int cr, BYTE* o) { FullRangeToRgb(y, cb, cr, o); };
    const auto ict = [](int y, int cb, int cr, BYTE* o) { IctToRgb(y, cb, cr, o); };
    const auto identity = [](int a, int b, int c, BYTE* o) {
        o[0] = static_cast<BYTE>(a);
        o[1] = static_cast<BYTE>(b);
        o[2] = static_cast<BYTE>(c);
    };

    // Codec output of JPEG and JPEG 2000 is always pixel-interleaved, whatever the data set's
    // planar configuration says.
    if (IsJPEGLossy() || IsJPEGLossless()) {
        if (bGray)
            return copy(n64);
        if (IsYBRFull() && IsJPEGLossless())
            return convert3(false, fullRange);
        if (IsRGB() || IsYBRFull422() || IsYBRPartial422() || IsYBRFull())
            return copy(3 * n64);
        return nullptr;
    }
    if (IsJPEG2000Lossy() || IsJPEG2000Lossless()) {
        if (bGray)
            return copy(n64);
        // Without a component transform in the codestream the library hands back the stored
        // Y, Cb, Cr samples; with one (YBR_RCT, YBR_ICT) it has made them R, G, B already.
        if (IsYBRFull())
            return convert3(false, fullRange);
        return copy(3 * n64);
    }

    if (IsRGB())
        return bPlanar ? convert3(true, identity) : copy(3 * n64);
    if (IsARGB() || IsCMYK()) {
        if (nLength < 4 * n64)
            return nullptr;
        CMallocPtr<BYTE> out(AllocBytes(4 * n64));
        if (!out)
            return nullptr;
        BYTE* o = out.get();
        const bool bARGB = IsARGB();
        for (std::size_t j = 0; j < n; ++j) {
            const int s0 = SampleAt(pFrame, j, 0, 4, bPlanar, n);
            const int s1 = SampleAt(pFrame, j, 1, 4, bPlanar, n);
            const int s2 = SampleAt(pFrame, j, 2, 4, bPlanar, n);
            const int s3 = SampleAt(pFrame, j, 3, 4, bPlanar, n);
            BYTE* p = o + 4 * j;
            if (bARGB) { // A, R, G, B in; R, G, B, A out
                p[0] = static_cast<BYTE>(s1);
                p[1] = static_cast<BYTE>(s2);
                p[2] = static_cast<BYTE>(s3);
                p[3] = static_cast<BYTE>(s0);
            } else { // C, M, Y, K; ink beyond white is black, never a wrapped bright value
                p[0] = Subtract(255, s3, s0);
                p[1] = Subtract(255, s3, s1);
                p[2] = Subtract(255, s3, s2);
                p[3] = 0;
            }
        }
        return finish(out, 4 * n64);
    }
    if (IsYBRFull())
        return convert3(bPlanar, fullRange);
    if (IsYBRFull422() || IsYBRPartial422()) {
        // Two pixels share Y0, Y1, Cb, Cr; an odd row length has no complete last pair.
        if (m_nColumns % 2 != 0 || nLength < 2 * n64)
            return nullptr;
        CMallocPtr<BYTE> out(AllocBytes(3 * n64));
        if (!out)
            return nullptr;
        const bool bPartial = IsYBRPartial422();
        const std::size_t cols = m_nColumns;
        BYTE* o = out.get();
        for (std::size_t r = 0; r < m_nRows; ++r) {
            const BYTE* row = pFrame + 2 * r * cols;
            for (std::size_t k = 0; k < cols; ++k) {
                const BYTE* pair = row + 4 * (k / 2);
                const int y = pair[k % 2];
                BYTE* p = o + 3 * (r * cols + k);
                if (bPartial)
                    PartialRangeToRgb(y, pair[2], pair[3], p);
                else
                    FullRangeToRgb(y, pair[2], pair[3], p);
            }
        }
        return finish(out, 3 * n64);
    }
    if (IsYBRICT())
        return convert3(bPlanar, ict);
    if (bGray)
        return copy(n64);
    return nullptr;
}

BYTE* CDicomFile::PrepareFrameSamples16(const BYTE* pFrame, std::uint64_t nLength, UINT* pnSize) const
{
    std::uint64_t n64 = 0;
    if (!pFrame || !PixelCount(&n64))
        return nullptr;
    const std::uint64_t needed = NativeSampleBytes(m_nBitsAllocated, n64);
    if (needed == 0 || nLength < needed)
        return nullptr;
    CMallocPtr<BYTE> out(AllocBytes(2 * n64));
    if (!out)
        return nullptr;
    UnpackSamples16(pFrame, nLength, m_nBitsAllocated, static_cast<std::size_t>(n64), out.get());
    // Palette indices are unsigned; bits beside the stored ones in a native or RLE cell are no
    // part of them.
    if (const CDicomTag* pHighBit = FindTag(dicomtag::kHighBit);
        (!IsEncapsulatedSyntax() || IsRLE())
        && SamplesNeedFitting(m_nBitsAllocated, m_nBitsStored, pHighBit ? pHighBit->GetInt() : m_nBitsStored - 1))
        FitSamples16(out.get(), static_cast<std::size_t>(n64), m_nBitsStored, false);
    if (pnSize)
        *pnSize = static_cast<UINT>(2 * n64);
    return out.release();
}

BYTE* CDicomFile::CopyFrame32(UINT nIndex, UINT* pnSize) const
{
    const BYTE* pFrame = nullptr;
    std::uint64_t length = 0;
    std::uint64_t n = 0;
    if (m_nBitsAllocated != 32 || !NativeFrame(nIndex, &pFrame, &length) || !PixelCount(&n) || length < 4 * n)
        return nullptr;
    BYTE* pCopy = AllocBytes(4 * n);
    if (!pCopy)
        return nullptr;
    std::memcpy(pCopy, pFrame, static_cast<std::size_t>(4 * n));
    if (pnSize)
        *pnSize = static_cast<UINT>(4 * n);
    return pCopy;
}

SamplePadding CDicomFile::GetPixelPadding(int nBits) const
{
    SamplePadding padding;
    std::int32_t value = 0;
    if (!GetPixelPaddingValue(&value))
        return padding;
    std::int32_t limit = value;
    GetPixelPaddingRangeLimit(&limit); // without one, the range is the value alone
    const bool bSigned = m_nPixelRepresentation > 0;
    const auto asSample = [&](std::int32_t v) -> std::int64_t {
        if (nBits == 16) {
            const auto raw = static_cast<std::uint16_t>(v);
            return bSigned ? std::int64_t{static_cast<std::int16_t>(raw)} : std::int64_t{raw};
        }
        return bSigned ? std::int64_t{v} : std::int64_t{static_cast<std::uint32_t>(v)};
    };
    padding.lo = std::min(asSample(value), asSample(limit));
    padding.hi = std::max(asSample(value), asSample(limit));
    return padding;
}

void CDicomFile::GetPixelRange16(const void* pSamples, UINT nBytes, int* pnMax, int* pnMin, BYTE* pbSigned) const
{
    const bool bSigned = m_nPixelRepresentation > 0;
    // Only the padding value is left out: 65535 is a sample like any other (a saturated
    // detector's) unless the padding names it. The samples are limited to their own type, which
    // changes none, in the widest vectors the processor has.
    const SamplePadding padding = GetPixelPadding(16);
    const BYTE* p = static_cast<const BYTE*>(pSamples);
    const std::size_t count = p ? nBytes / 2 : 0;
    // On the calling thread alone: a frame decoded on demand is ranged under the frames' lock,
    // where a parallel loop would let this thread take up other work while every other reader
    // of the file's frames waits for it.
    static const std::size_t widest = [] {
        const std::vector<std::size_t> widths = LimitSamples16Widths();
        return widths.empty() ? std::size_t{0} : *std::max_element(widths.begin(), widths.end());
    }();
    const SampleRange range = LimitSamples16Run(widest, p, nullptr, count, bSigned, bSigned ? -32768 : 0,
                                                bSigned ? 32767 : 65535, padding.Empty() ? nullptr : &padding);
    if (range.lo > range.hi) { // nothing counted
        *pnMax = -268435455;
        *pnMin = 268435455;
    } else {
        *pnMax = static_cast<int>(range.hi);
        *pnMin = static_cast<int>(range.lo);
    }
    if (pbSigned)
        *pbSigned = bSigned ? 1 : 0;
}

void CDicomFile::GetPixelRange32(int* pSamples, UINT nBytes, int* pnMax, int* pnMin, BYTE* pbSigned) const
{
    const bool bSigned = m_nPixelRepresentation > 0;
    // Kept in 64 bits so that signed and unsigned samples compare by their value.
    std::int64_t maximum = bSigned ? -268435455 : 0;
    std::int64_t minimum = bSigned ? 268435455 : 0xFFFFFFFFll;
    const auto value = [bSigned](int s) {
        return bSigned ? std::int64_t{s} : std::int64_t{static_cast<std::uint32_t>(s)};
    };
    const UINT count = pSamples ? nBytes / 4 : 0;
    if (const SamplePadding padding = GetPixelPadding(32); !padding.Empty()) {
        for (UINT j = 0; j < count; ++j) {
            if (padding.Holds(value(pSamples[j])))
                continue;
            maximum = std::max(maximum, value(pSamples[j]));
            minimum = std::min(minimum, value(pSamples[j]));
        }
    } else {
        int smallest = 0;
        int largest = 0;
        const bool bClamp = GetSmallestPixelValue(&smallest) && GetLargestPixelValue(&largest)
                            && (smallest != 0 || largest != 0);
        for (UINT j = 0; j < count; ++j) {
            if (bClamp) {
                if (value(pSamples[j]) < smallest)
                    pSamples[j] = smallest;
                if (value(pSamples[j]) > largest)
                    pSamples[j] = largest;
            }
            maximum = std::max(maximum, value(pSamples[j]));
            minimum = std::min(minimum, value(pSamples[j]));
        }
    }
    int nMax = static_cast<int>(static_cast<std::uint32_t>(maximum));
    int nMin = static_cast<int>(static_cast<std::uint32_t>(minimum));
    if (!bSigned) {
        if (nMax < 255) {
            nMin = 0;
            nMax = 255;
        } else if (nMax == 255) {
            nMin = 0;
        }
        if (nMin > nMax)
            nMin = 0;
    }
    *pnMax = nMax;
    *pnMin = nMin;
    if (pbSigned)
        *pbSigned = bSigned ? 1 : 0;
}

static bool ReadPixelValue(const CDicomTag* tag, bool bSmallest, int* pnValue)
{
    const std::string_view bytes = tag->m_Data.Bytes();
    const BYTE* p = reinterpret_cast<const BYTE*>(bytes.data());
    const QString& vr = tag->m_VR.Effective();
    const auto u16 = [&] { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); };
    if (vr == QLatin1String("US") || vr == QLatin1String("SS")) {
        if (bytes.size() < 2)
            return false;
        *pnValue = vr == QLatin1String("SS") ? static_cast<std::int16_t>(u16()) : u16();
        return true;
    }
    if (bytes.size() == 2) {
        *pnValue = bSmallest ? static_cast<std::int16_t>(u16()) : u16();
        return true;
    }
    if (bytes.size() == 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        *pnValue = static_cast<int>(v);
        return true;
    }
    return false;
}

bool CDicomFile::GetSmallestPixelValue(int* pnValue) const
{
    const CDicomTag* tag = FindTag(kSmallestImagePixelValue);
    if (!tag)
        tag = FindTag(kSmallestValidPixelValue);
    return tag && pnValue && ReadPixelValue(tag, true, pnValue);
}

bool CDicomFile::GetLargestPixelValue(int* pnValue) const
{
    const CDicomTag* tag = FindTag(kLargestImagePixelValue);
    if (!tag)
        tag = FindTag(kLargestValidPixelValue);
    return tag && pnValue && ReadPixelValue(tag, false, pnValue);
}

void CDicomFile::SetDefaultWindow(int nMax, int nMin)
{
    std::lock_guard<std::recursive_mutex> lock(m_hMutex);
    int center = 0;
    int width = 0;
    DefaultWindow(nMax, nMin, &center, &width);
    m_nWindowCenter = center;
    m_nWindowWidth = width;
}

void CDicomFile::DefaultWindow(int nMax, int nMin, int* pnCenter, int* pnWidth)
{
    std::lock_guard<std::recursive_mutex> lock(m_hMutex);
    std::int64_t maximum = nMax;
    std::int64_t minimum = nMin;
    if (minimum >= 0 && maximum <= 255) {
        minimum = 0;
        maximum = 255;
    }
    const std::int64_t defaultCenter = minimum + (maximum - minimum) / 2;
    const std::int64_t defaultWidth = maximum - minimum + 1;
    double center = static_cast<double>(defaultCenter);
    double width = static_cast<double>(defaultWidth);
    if (m_bHasWindow) {
        // Window elements hold rescaled (modality) values and are brought back to stored
        // values; the defaults come from the stored samples and stay as they are.
        const double slope = m_dRescaleSlope == 0.0 ? 1.0 : m_dRescaleSlope;
        const CDicomTag* pCenter = FindTag(kWindowCenter);
        const CDicomTag* pWidth = FindTag(kWindowWidth);
        const int elementCenter = pCenter ? pCenter->GetIntFromText() : 0;
        const int elementWidth = pWidth ? pWidth->GetIntFromText() : 0;
        if (elementCenter != 0)
            center = m_bHasRescale ? std::trunc((elementCenter - m_dRescaleIntercept) / slope) : elementCenter;
        if (elementWidth != 0)
            width = m_bHasRescale ? std::trunc(elementWidth / std::fabs(slope)) : elementWidth;
    }
    *pnCenter = ToIntSaturated(center);
    *pnWidth = ToIntSaturated(width);
}
