/*
 * Lays out, allocates and measures image blocks, and holds one in MCImage. A block is a single
 * malloc'd run: the MCIMAGEHEADER, then a palette (1024 bytes for 8-bit images, 4 bytes per entry
 * for 16-bit ones, none otherwise), then the pixels packed row after row without padding.
 * ImagePixelOffset and ImageBlockSize derive both offsets from the header alone, so every reader
 * and copier depends on the header's fields. UpdateImageMinMax refreshes the stored sample range,
 * scanning 32-bit samples directly and 16-bit ones through LimitSamples16, whose vector runs are
 * chosen at run time by the widest registers the processor reports. MCImage owns its block in
 * m_pData, with the size in m_nSize, and frees it on destruction, assignment and Install.
 */
#include "pixel/image/MCImage.h"

#include "pixel/image/ImageBlock.h"
#include "platform/ParallelFor.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

std::uint64_t ImagePixelOffset(const MCIMAGEHEADER& header) noexcept
{
    switch (header.Bits()) {
    case 8: return sizeof(MCIMAGEHEADER) + 1024;
    // Example: a 16-bit image with 256 entries has its pixels at header + 1024. With 0 entries,
    // the pixels follow the header directly.
    case 16: return sizeof(MCIMAGEHEADER) + 4 * std::uint64_t{header.PaletteEntries()};
    default: return sizeof(MCIMAGEHEADER);
    }
}

std::uint64_t ImageBlockSize(const MCIMAGEHEADER& header) noexcept
{
    // Width x height fits 64 bits, but times up to 31 bytes (a bad depth byte) plus the offset
    // it may not: saturate instead of wrapping, so a header with absurd sides or depth can never
    // yield a small size.
    const std::uint64_t pixels = std::uint64_t{header.Width()} * header.Height();
    const std::uint64_t bytesPerPixel = header.Bits() / 8;
    const std::uint64_t offset = ImagePixelOffset(header);
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // This is the test pixels x bytes + offset > kMax, rearranged so that the test itself cannot
    // overflow.
    if (bytesPerPixel != 0 && pixels > (kMax - offset) / bytesPerPixel)
        return kMax;
    return offset + pixels * bytesPerPixel;
}

BYTE* MCIMAGEHEADER::Pixels() noexcept
{
    return reinterpret_cast<BYTE*>(this) + ImagePixelOffset(*this);
}

const BYTE* MCIMAGEHEADER::Pixels() const noexcept
{
    return reinterpret_cast<const BYTE*>(this) + ImagePixelOffset(*this);
}

BYTE* AllocImageBlock(std::uint64_t nWidth, std::uint64_t nHeight, BYTE nBits, UINT nEntries)
{
    // Sides above 32 bits are refused because the header stores them as UINT, and the product
    // below relies on both being under 2^32.
    if (nWidth > std::numeric_limits<UINT>::max() || nHeight > std::numeric_limits<UINT>::max())
        return nullptr;
    const std::uint64_t bytesPerPixel = nBits / 8;
    // Depths below 8 give 0 bytes per pixel and are refused.
    if (bytesPerPixel == 0)
        return nullptr;
    const std::uint64_t pixels = nWidth * nHeight; // both below 2^32: no overflow
    // Checked on the pixel count before multiplying by bytes per pixel, and again on the whole
    // size once the palette is added.
    if (pixels > kMaxImageBlock)
        return nullptr;
    const std::uint64_t pixelBytes = pixels * bytesPerPixel;
    std::uint64_t offset = sizeof(MCIMAGEHEADER);
    if (nBits == 8)
        offset += 1024;
    else if (nBits == 16)
        offset += 4 * std::uint64_t{nEntries};
    const std::uint64_t size = offset + pixelBytes;
    if (size > kMaxImageBlock)
        return nullptr;
    // calloc zeroes the palette and the pixels, so any field or sample not set below reads as 0.
    auto* pBlock = static_cast<BYTE*>(std::calloc(1, static_cast<std::size_t>(size)));
    if (!pBlock)
        return nullptr;
    auto* pHeader = reinterpret_cast<MCIMAGEHEADER*>(pBlock);
    pHeader->SetWidth(static_cast<UINT>(nWidth));
    pHeader->SetHeight(static_cast<UINT>(nHeight));
    pHeader->SetBits(nBits);
    pHeader->SetPixelBytes(static_cast<UINT>(pixelBytes));
    // The entry count is stored for every depth, but only 16-bit blocks reserve palette bytes for
    // it.
    pHeader->SetPaletteEntries(nEntries);
    return pBlock;
}

// The common header of the allocators: layout and the default window 128/256, range 0..255.
static BYTE* AllocDefault(int nWidth, int nHeight, BYTE nBits, UINT nLayout, UINT nEntries)
{
    if (nWidth < 0 || nHeight < 0)
        return nullptr;
    BYTE* pBlock = AllocImageBlock(static_cast<std::uint64_t>(nWidth), static_cast<std::uint64_t>(nHeight), nBits,
                                   nEntries);
    if (!pBlock)
        return nullptr;
    auto* pHeader = reinterpret_cast<MCIMAGEHEADER*>(pBlock);
    pHeader->SetLayout(nLayout);
    // A window centred at 128, 256 wide, with range 0..255, spans the 8-bit values.
    pHeader->SetWindowCenter(128);
    pHeader->SetWindowWidth(256);
    pHeader->SetMinValue(0);
    pHeader->SetMaxValue(255);
    return pBlock;
}

BYTE* AllocImageGray8(int nWidth, int nHeight)
{
    BYTE* pBlock = AllocDefault(nWidth, nHeight, 8, MCIMAGE_INDEXED8, 256);
    if (pBlock)
        SetGrayRamp(pBlock + sizeof(MCIMAGEHEADER));
    return pBlock;
}

BYTE* AllocImageGray16(int nWidth, int nHeight)
{
    BYTE* pBlock = AllocDefault(nWidth, nHeight, 16, MCIMAGE_GRAY16, 0);
    if (pBlock) {
        auto* pHeader = reinterpret_cast<MCIMAGEHEADER*>(pBlock);
        // 16-bit blocks start with window and range all 0 instead of AllocDefault's 8-bit
        // defaults.
        pHeader->SetWindowCenter(0);
        pHeader->SetWindowWidth(0);
        pHeader->SetMinValue(0);
        pHeader->SetMaxValue(0);
    }
    return pBlock;
}

BYTE* AllocImageRGB24(int nWidth, int nHeight)
{
    return AllocDefault(nWidth, nHeight, 24, MCIMAGE_RGB24, 0);
}

BYTE* AllocImageRGB32(int nWidth, int nHeight)
{
    return AllocDefault(nWidth, nHeight, 32, MCIMAGE_RGB32, 0);
}

BYTE* AllocImageGray32(int nWidth, int nHeight)
{
    return AllocDefault(nWidth, nHeight, 32, MCIMAGE_GRAY32, 0);
}

BYTE* CloneImageData(const MCIMAGEHEADER* pSrc, UINT* pnSize)
{
    if (pnSize)
        *pnSize = 0;
    if (!pSrc)
        return nullptr;
    // The size comes from the source header, so pSrc must point at a block at least that large. A
    // header claiming a size above the cap gives null.
    const std::uint64_t size = ImageBlockSize(*pSrc);
    if (size > kMaxImageBlock)
        return nullptr;
    CMallocPtr<BYTE> block(static_cast<BYTE*>(std::malloc(static_cast<std::size_t>(size))));
    if (!block)
        return nullptr;
    std::memcpy(block.get(), pSrc, static_cast<std::size_t>(size));
    // On every failure *pnSize stays 0.
    if (pnSize)
        *pnSize = static_cast<UINT>(size);
    return block.release();
}

static bool PaletteHasColor(const MCIMAGEHEADER& header)
{
    const BYTE* pPalette = header.Palette();
    for (int i = 0; i < 256; ++i) {
        const BYTE* e = pPalette + 4 * i;
        // Any entry whose first three bytes differ counts as colour, so a gray palette in any
        // order does not.
        if (e[0] != e[1] || e[1] != e[2])
            return true;
    }
    return false;
}

/// Whether every entry of an 8-bit image's palette is the identity gray ramp's (entry i gray
/// level i): only then do its values show as themselves.
static bool PaletteIsGrayRamp(const MCIMAGEHEADER& header)
{
    const BYTE* pPalette = header.Palette();
    for (int i = 0; i < 256; ++i) {
        const BYTE* e = pPalette + 4 * i;
        // Example: an inverted ramp, with entry i at gray 255 - i, fails at entry 0.
        if (e[0] != i || e[1] != i || e[2] != i)
            return false;
    }
    return true;
}

bool HasColorEntries(const MCIMAGEHEADER* pHeader)
{
    // Only 8-bit blocks are checked, because only they always reserve the 256 entries
    // PaletteHasColor reads.
    return pHeader && pHeader->Bits() == 8 && PaletteHasColor(*pHeader);
}

bool IsColorImage(const MCIMAGEHEADER* pHeader)
{
    if (!pHeader)
        return false;
    switch (pHeader->Bits()) {
    // A 32-bit image is colour unless its layout marks gray samples.
    case 32: return pHeader->Layout() != MCIMAGE_GRAY32;
    case 24: return true;
    case 16: return IsPaletteLayout(pHeader->Layout());
    // A gray palette in another order (inverted, say) changes what each value shows: the image
    // is shown and filtered through its entries, not on its values as gray levels.
    case 8: return !PaletteIsGrayRamp(*pHeader);
    default: return false;
    }
}

/// Widens lo .. hi to every 32-bit sample of the frame; parts of a large frame are scanned in
/// parallel.
template <class Sample> static void ScanRange(const MCIMAGEHEADER& header, std::int64_t& lo, std::int64_t& hi)
{
    const std::uint64_t count = std::uint64_t{header.Width()} * header.Height();
    const BYTE* pPixels = header.Pixels();
    constexpr std::uint64_t kPart = std::uint64_t{1} << 16;
    constexpr std::uint64_t kMaxParts = 256;
    // Example: 1,000,000 samples give 15 parts of 66,666, and the last part takes the remaining
    // 66,676. Fewer than 65,536 samples give one part, and the count is capped at 256 parts.
    const std::uint64_t parts = std::clamp<std::uint64_t>(count / kPart, 1, kMaxParts);
    std::int64_t partLo[kMaxParts];
    std::int64_t partHi[kMaxParts];
    parallel_for(std::uint64_t{0}, parts, [&](std::uint64_t part) {
        // Scanned as the sample type, so that the loop vectorises.
        Sample sLo = std::numeric_limits<Sample>::max();
        // Each part starts from the widest possible bounds, so its first sample sets both.
        Sample sHi = std::numeric_limits<Sample>::lowest();
        const std::uint64_t step = count / parts;
        const std::uint64_t last = part + 1 == parts ? count : (part + 1) * step;
        for (std::uint64_t i = part * step; i < last; ++i) {
            Sample s;
            std::memcpy(&s, pPixels + i * sizeof(Sample), sizeof s);
            sLo = s < sLo ? s : sLo;
            sHi = s > sHi ? s : sHi;
        }
        // Each part writes only its own slot, so the parts share no state.
        partLo[part] = sLo;
        partHi[part] = sHi;
    });
    // With no samples, the one part leaves its slots at the extreme bounds. Returning here keeps
    // lo and hi as the caller set them.
    if (count == 0)
        return;
    for (std::uint64_t part = 0; part < parts; ++part) {
        // Widens rather than replaces, so the caller's starting lo and hi also bound the result.
        lo = std::min(lo, partLo[part]);
        hi = std::max(hi, partHi[part]);
    }
}

namespace {

// One vector of 16-bit samples in the signed domain, limited to vLow .. vHigh; with bPadding,
// the lanes within the padding become vLow and are left out of the range (mn, mx).
template <typename Lanes, bool bPadding>
[[gnu::always_inline]] inline void LimitLanes16(Lanes& v, const Lanes& vLow, const Lanes& vHigh, const Lanes& vPadLow,
                                                const Lanes& vPadHigh, Lanes& mn, Lanes& mx)
{
    // The padding test uses the sample before clamping, so a padding value outside lo .. hi is
    // still found.
    if constexpr (bPadding) {
        const Lanes m = (v >= vPadLow) & (v <= vPadHigh); // -1 in the lanes of padding
        v = v < vLow ? vLow : v;
        v = v > vHigh ? vHigh : v;
        // Padding lanes count as vLow toward the maximum and as vHigh toward the minimum, values
        // that cannot move either bound.
        const Lanes up = (v & ~m) | (vLow & m);
        const Lanes down = (v & ~m) | (vHigh & m);
        mn = down < mn ? down : mn;
        mx = up > mx ? up : mx;
        // Padding lanes are written as vLow, the stored form of lo.
        v = (v & ~m) | (vLow & m);
    } else {
        v = v < vLow ? vLow : v;
        v = v > vHigh ? vHigh : v;
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
    }
}

// One run of 16-bit samples, limited and ranged in the signed 16-bit domain (unsigned samples
// moved there by flipping the top bit, which keeps their order), where the bounds are plain
// lane-wise minima and maxima. Two vectors of Lanes are taken at a time: 8 lanes on any
// processor, 16 or 32 where the processor has the wider registers. With bPadding, the samples
// within the padding become lo and are left out of the range.
template <typename Lanes, bool bSigned, bool bStore, bool bPadding>
[[gnu::always_inline]] inline SampleRange LimitRun16Body(const BYTE* pIn, BYTE* pOut, std::size_t count,
                                                         std::int64_t lo, std::int64_t hi, const SamplePadding& padding)
{
    constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(std::int16_t);
    // Example, unsigned: 0 becomes lane -32768 and 65535 becomes 32767, so signed lane compares
    // keep the unsigned order, and the same XOR undoes it.
    constexpr std::uint16_t bias = bSigned ? 0 : 0x8000;
    const auto toLane = [](std::int64_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v) ^ bias); };
    const auto fromLane = [](std::int16_t v) {
        const auto raw = static_cast<std::uint16_t>(v ^ bias);
        return bSigned ? std::int64_t{static_cast<std::int16_t>(raw)} : std::int64_t{raw};
    };
    const std::int16_t low = toLane(lo);
    const std::int16_t high = toLane(hi);
    const std::int16_t padLow = bPadding ? toLane(padding.lo) : 0;
    const std::int16_t padHigh = bPadding ? toLane(padding.hi) : 0;
    const Lanes vBias = Lanes{} + static_cast<std::int16_t>(bias);
    const Lanes vLow = Lanes{} + low;
    const Lanes vHigh = Lanes{} + high;
    const Lanes vPadLow = Lanes{} + padLow;
    const Lanes vPadHigh = Lanes{} + padHigh;
    // Minima start at high and maxima at low. Any unpadded sample, once clamped, lies between them
    // and replaces both.
    Lanes min0 = vHigh;
    Lanes min1 = vHigh;
    Lanes max0 = vLow;
    Lanes max1 = vLow;
    std::size_t j = 0;
    // Example with 16-byte vectors: 8 lanes, so 16 samples per pass. A run of 20 samples does 16
    // here and 4 in the scalar loop below.
    for (; j + 2 * kLanes <= count; j += 2 * kLanes) {
        Lanes a;
        Lanes b;
        std::memcpy(&a, pIn + 2 * j, sizeof a);
        std::memcpy(&b, pIn + 2 * j + sizeof a, sizeof b);
        a ^= vBias;
        b ^= vBias;
        LimitLanes16<Lanes, bPadding>(a, vLow, vHigh, vPadLow, vPadHigh, min0, max0);
        LimitLanes16<Lanes, bPadding>(b, vLow, vHigh, vPadLow, vPadHigh, min1, max1);
        if constexpr (bStore) {
            // The bias is undone before storing, so pOut holds samples in the caller's encoding.
            a ^= vBias;
            b ^= vBias;
            std::memcpy(pOut + 2 * j, &a, sizeof a);
            std::memcpy(pOut + 2 * j + sizeof a, &b, sizeof b);
        }
    }
    // Folds both accumulator pairs, then their lanes, into runMin and runMax, which the scalar
    // tail keeps updating.
    min0 = min0 < min1 ? min0 : min1;
    max0 = max0 > max1 ? max0 : max1;
    std::int16_t runMin = high;
    std::int16_t runMax = low;
    for (std::size_t k = 0; k < kLanes; ++k) {
        runMin = std::min(runMin, min0[k]);
        runMax = std::max(runMax, max0[k]);
    }
    // Handles the count mod 2 x kLanes samples left over, with the same clamp, padding and range
    // rules.
    for (; j < count; ++j) {
        std::uint16_t raw;
        std::memcpy(&raw, pIn + 2 * j, 2);
        const auto lane = static_cast<std::int16_t>(raw ^ bias);
        std::int16_t v = std::clamp(lane, low, high);
        if (bPadding && lane >= padLow && lane <= padHigh) {
            v = low;
        } else {
            runMin = std::min(runMin, v);
            runMax = std::max(runMax, v);
        }
        if constexpr (bStore) {
            raw = static_cast<std::uint16_t>(v ^ bias);
            std::memcpy(pOut + 2 * j, &raw, 2);
        }
    }
    // If no unpadded sample was seen, runMin is still high and runMax still low. When lo is below
    // hi, that makes runMin > runMax and yields the default range.
    if (count == 0 || runMin > runMax)
        return SampleRange{};
    return SampleRange{fromLane(runMin), fromLane(runMax)};
}

using LimitRunFn = SampleRange (*)(const BYTE*, BYTE*, std::size_t, std::int64_t, std::int64_t, const SamplePadding&);

/// The eight forms of a run (signed, stored, padded) for one vector width, as a table indexed
/// [bSigned][bStore][bPadding].
struct LimitRunSet
{
    // Indexed [signed][stored][padded], the order LIMIT_RUN_SET fills and the callers index.
    LimitRunFn runs[2][2][2];
};

// Each form gets its own vector type of Bytes bytes plus the Target attribute, so wider
// instructions go into these functions alone and the rest of the file keeps the build's default
// instruction set.
#define LIMIT_RUN_FORM(Name, Bytes, Target, S, St, P)                                                                  \
    Target SampleRange LimitRun16##Name##S##St##P(const BYTE* pIn, BYTE* pOut, std::size_t count, std::int64_t lo,     \
                                                  std::int64_t hi, const SamplePadding& padding)                       \
    {                                                                                                                  \
        typedef std::int16_t Lanes __attribute__((vector_size(Bytes)));                                                \
        return LimitRun16Body<Lanes, S, St, P>(pIn, pOut, count, lo, hi, padding);                                     \
    }
#define LIMIT_RUN_SET(Name, Bytes, Target)                                                                             \
    LIMIT_RUN_FORM(Name, Bytes, Target, false, false, false)                                                           \
    LIMIT_RUN_FORM(Name, Bytes, Target, false, false, true)                                                            \
    LIMIT_RUN_FORM(Name, Bytes, Target, false, true, false)                                                            \
    LIMIT_RUN_FORM(Name, Bytes, Target, false, true, true)                                                             \
    LIMIT_RUN_FORM(Name, Bytes, Target, true, false, false)                                                            \
    LIMIT_RUN_FORM(Name, Bytes, Target, true, false, true)                                                             \
    LIMIT_RUN_FORM(Name, Bytes, Target, true, true, false)                                                             \
    LIMIT_RUN_FORM(Name, Bytes, Target, true, true, true)                                                              \
    constexpr LimitRunSet kLimitRuns##Name = {{{{LimitRun16##Name##falsefalsefalse, LimitRun16##Name##falsefalsetrue}, \
                                                {LimitRun16##Name##falsetruefalse, LimitRun16##Name##falsetruetrue}},  \
                                               {{LimitRun16##Name##truefalsefalse, LimitRun16##Name##truefalsetrue},   \
                                                {LimitRun16##Name##truetruefalse, LimitRun16##Name##truetruetrue}}}};

// The 16-byte set has no target attribute and is built for every processor.
LIMIT_RUN_SET(Plain, 16, )
#if defined(__x86_64__) && defined(__GNUC__)
LIMIT_RUN_SET(Avx2, 32, __attribute__((target("avx2"))))
LIMIT_RUN_SET(Avx512, 64, __attribute__((target("avx512bw"))))
#endif

/// The sets the processor runs with their vector widths, narrowest first.
const std::vector<std::pair<std::size_t, const LimitRunSet*>>& RunnableLimitRuns()
{
    // Built once on first use; the language guarantees that a function-local static is initialised
    // only once, even across threads.
    static const std::vector<std::pair<std::size_t, const LimitRunSet*>> sets = [] {
        std::vector<std::pair<std::size_t, const LimitRunSet*>> runnable{{16, &kLimitRunsPlain}};
#if defined(__x86_64__) && defined(__GNUC__)
        __builtin_cpu_init();
        // The AVX2 and AVX-512BW sets are added only when the processor reports them, so their
        // code is not called where it cannot run.
        if (__builtin_cpu_supports("avx2"))
            runnable.emplace_back(32, &kLimitRunsAvx2);
        if (__builtin_cpu_supports("avx512bw"))
            runnable.emplace_back(64, &kLimitRunsAvx512);
#endif
        // Pushed narrowest first, so back() is the widest set.
        return runnable;
    }();
    return sets;
}

/// The widest set the processor runs; the results are the same whichever it is.
const LimitRunSet& WidestLimitRuns()
{
    return *RunnableLimitRuns().back().second;
}

// One run of 16-bit samples: where pSource holds padding, pTarget gets pSource's sample.
template <bool bSigned>
void PutBackPaddingRun16(const BYTE* pSource, BYTE* pTarget, std::size_t count, const SamplePadding& padding)
{
    using Lanes = std::int16_t __attribute__((vector_size(16)));
    constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(std::int16_t);
    constexpr std::uint16_t bias = bSigned ? 0 : 0x8000;
    const auto toLane = [](std::int64_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v) ^ bias); };
    const std::int16_t padLow = toLane(padding.lo);
    const std::int16_t padHigh = toLane(padding.hi);
    const Lanes vBias = Lanes{} + static_cast<std::int16_t>(bias);
    const Lanes vPadLow = Lanes{} + padLow;
    const Lanes vPadHigh = Lanes{} + padHigh;
    std::size_t j = 0;
    // Where a source lane holds padding, mask m is -1 and the target takes the source sample.
    // Elsewhere the target keeps its own sample.
    for (; j + kLanes <= count; j += kLanes) {
        Lanes s;
        Lanes t;
        std::memcpy(&s, pSource + 2 * j, sizeof s);
        std::memcpy(&t, pTarget + 2 * j, sizeof t);
        const Lanes v = s ^ vBias;
        const Lanes m = (v >= vPadLow) & (v <= vPadHigh);
        // s is used without the bias, so the restored sample keeps the caller's encoding.
        t = (t & ~m) | (s & m);
        std::memcpy(pTarget + 2 * j, &t, sizeof t);
    }
    // The count mod 8 remainder, one sample at a time.
    for (; j < count; ++j) {
        std::uint16_t raw;
        std::memcpy(&raw, pSource + 2 * j, 2);
        const auto lane = static_cast<std::int16_t>(raw ^ bias);
        if (lane >= padLow && lane <= padHigh)
            std::memcpy(pTarget + 2 * j, &raw, 2);
    }
}

} // namespace

std::vector<std::size_t> LimitSamples16Widths()
{
    // Lets a caller run LimitSamples16Run at each runnable width in turn.
    std::vector<std::size_t> widths;
    for (const auto& set : RunnableLimitRuns())
        widths.push_back(set.first);
    return widths;
}

SampleRange LimitSamples16Run(std::size_t nVectorBytes, const BYTE* pIn, BYTE* pOut, std::uint64_t count, bool bSigned,
                              std::int64_t lo, std::int64_t hi, const SamplePadding* pPadding)
{
    const auto& sets = RunnableLimitRuns();
    const auto it = std::find_if(sets.begin(), sets.end(), [&](const auto& set) { return set.first == nVectorBytes; });
    // A width the processor cannot run gives the default range and writes nothing.
    if (it == sets.end())
        return SampleRange{};
    const SamplePadding none;
    const SamplePadding& padding = pPadding ? *pPadding : none;
    // Runs on the calling thread. A null pOut picks the form that only measures, and an empty
    // padding picks the form without the padding test.
    return it->second->runs[bSigned][pOut != nullptr][!padding.Empty()](pIn, pOut, static_cast<std::size_t>(count), lo,
                                                                        hi, padding);
}

SampleRange LimitSamples16(const BYTE* pIn, BYTE* pOut, std::uint64_t count, bool bSigned, std::int64_t lo,
                           std::int64_t hi, const SamplePadding* pPadding)
{
    const SamplePadding none;
    const SamplePadding& padding = pPadding ? *pPadding : none;
    // Chosen once and used by every part, so the parts differ only in their slice of samples.
    const LimitRunFn run = WidestLimitRuns().runs[bSigned][pOut != nullptr][!padding.Empty()];
    constexpr std::uint64_t kPart = std::uint64_t{1} << 16;
    constexpr std::uint64_t kMaxParts = 256;
    // Split as in ScanRange: one part below 65,536 samples, at most 256 parts, the last one taking
    // the remainder.
    const std::uint64_t parts = std::clamp<std::uint64_t>(count / kPart, 1, kMaxParts);
    const std::uint64_t step = count / parts;
    SampleRange partRange[kMaxParts];
    parallel_for(std::uint64_t{0}, parts, [&](std::uint64_t part) {
        const std::uint64_t first = part * step;
        const std::uint64_t last = part + 1 == parts ? count : first + step;
        // Parts touch disjoint samples and slots, so they can run in parallel. Offsets are doubled
        // because samples are 2 bytes each.
        partRange[part] = run(pIn + 2 * first, pOut ? pOut + 2 * first : nullptr, last - first, lo, hi, padding);
    });
    SampleRange range;
    // Merged by the lowest lo and the highest hi over all parts.
    for (std::uint64_t part = 0; part < parts; ++part) {
        range.lo = std::min(range.lo, partRange[part].lo);
        range.hi = std::max(range.hi, partRange[part].hi);
    }
    return range;
}

void PutBackPadding16(const BYTE* pSource, BYTE* pTarget, std::uint64_t count, bool bSigned,
                      const SamplePadding& padding)
{
    // With no padding there is nothing to restore.
    if (padding.Empty())
        return;
    constexpr std::uint64_t kPart = std::uint64_t{1} << 16;
    constexpr std::uint64_t kMaxParts = 256;
    const std::uint64_t parts = std::clamp<std::uint64_t>(count / kPart, 1, kMaxParts);
    const std::uint64_t step = count / parts;
    // Parts as in LimitSamples16. bSigned picks the instantiation once per part.
    parallel_for(std::uint64_t{0}, parts, [&](std::uint64_t part) {
        const std::uint64_t first = part * step;
        const std::uint64_t last = part + 1 == parts ? count : first + step;
        (bSigned ? PutBackPaddingRun16<true> : PutBackPaddingRun16<false>)(pSource + 2 * first, pTarget + 2 * first,
                                                                           last - first, padding);
    });
}

void UpdateImageMinMax(MCIMAGEHEADER* pHeader)
{
    if (!pHeader)
        return;
    // 8-bit, 24-bit and colour 32-bit images keep 0..255.
    std::int64_t lo = 0;
    std::int64_t hi = 255;
    const BYTE bits = pHeader->Bits();
    if (bits == 16) {
        // Palette indices keep the display range of the palette's colours.
        const bool bSigned = pHeader->Signed() != 0;
        // The full 16-bit domain as lo .. hi clamps nothing, and a null pOut only measures, so the
        // pixels stay as they are.
        SetGray16MinMax(pHeader, pHeader->PaletteEntries() > 0
                                     ? SampleRange{}
                                     : LimitSamples16(pHeader->Pixels(), nullptr, PixelCount(*pHeader), bSigned,
                                                      bSigned ? -32768 : 0, bSigned ? 32767 : 65535));
        return;
    }
    if (bits == 32 && pHeader->Layout() == MCIMAGE_GRAY32 && pHeader->Signed()) {
        // Starting bounds that ScanRange can only widen: lo is lowered by any smaller sample and
        // hi raised by any larger one.
        lo = 268435455;
        hi = -268435455;
        ScanRange<std::int32_t>(*pHeader, lo, hi);
    } else if (bits == 32 && pHeader->Layout() == MCIMAGE_GRAY32) {
        lo = 268435455;
        hi = 0;
        ScanRange<std::uint32_t>(*pHeader, lo, hi);
        // Example: unsigned samples 10..200 give 0..255, while 10..4000 give 10..4000.
        if (hi <= 255) {
            lo = 0;
            hi = 255;
        }
    }
    // Unsigned 32-bit samples above INT_MAX keep their bit pattern, as the field is 32 bits.
    pHeader->SetMinValue(static_cast<int>(static_cast<std::uint32_t>(lo)));
    pHeader->SetMaxValue(static_cast<int>(static_cast<std::uint32_t>(hi)));
}

void SetGray16MinMax(MCIMAGEHEADER* pHeader, const SampleRange& range)
{
    std::int64_t lo = 0;
    std::int64_t hi = 255;
    // The range argument is ignored for paletted images.
    if (pHeader->PaletteEntries() > 0) {
        // palette indices: the display range is that of the palette's colours
    } else if (pHeader->Signed()) {
        // lo is capped above and hi floored below; any other measured value passes through
        // unchanged.
        lo = std::min<std::int64_t>(65535, range.lo);
        hi = std::max<std::int64_t>(-65535, range.hi);
    } else {
        lo = std::min<std::int64_t>(65535, range.lo);
        hi = std::max<std::int64_t>(0, range.hi);
        // Example: a measured range of 3..200 becomes 0..255, while 3..1000 stays 3..1000.
        if (hi <= 255) {
            lo = 0;
            hi = 255;
        }
    }
    pHeader->SetMinValue(static_cast<int>(lo));
    pHeader->SetMaxValue(static_cast<int>(hi));
}

// ---------------------------------------------------------------------------------------------

MCImage::MCImage(const void* pPixels, UINT nWidth, UINT nHeight, BYTE nBits, BYTE bSigned, int nMin, int nMax,
                 int nCenter, int nWindow)
{
    // Other depths leave the image empty, with m_pData null and m_nSize 0.
    if (nBits != 8 && nBits != 16 && nBits != 24 && nBits != 32)
        return;
    BYTE* pBlock = AllocImageBlock(nWidth, nHeight, nBits, 0);
    if (!pBlock)
        return;
    auto* pHeader = reinterpret_cast<MCIMAGEHEADER*>(pBlock);
    pHeader->SetLayout(MCIMAGE_INDEXED8);
    pHeader->SetSigned(bSigned);
    pHeader->SetWindowCenter(nCenter);
    pHeader->SetWindowWidth(nWindow);
    pHeader->SetMinValue(nMin);
    pHeader->SetMaxValue(nMax);
    if (nBits == 8) {
        SetGrayRamp(pHeader->Palette());
        // For 8 bits, ImagePixelOffset ignores the entry count, so the value stored here does not
        // move the pixels.
        pHeader->SetPaletteEntries(1024);
    }
    // Without pixels, the block stays zeroed from calloc. With them, PixelBytes bytes are read,
    // width x height x bytes per pixel.
    if (pPixels)
        std::memcpy(pHeader->Pixels(), pPixels, pHeader->PixelBytes());
    // A range of 0..0 asks for one measured from the pixels; any other range is kept as given.
    if (nMin == 0 && nMax == 0)
        UpdateImageMinMax(pHeader);
    m_pData = pBlock;
    m_nSize = static_cast<UINT>(ImageBlockSize(*pHeader));
}

MCImage::MCImage(const void* pPixels, UINT nWidth, UINT nHeight, BYTE bSigned, int nMin, int nMax, int nCenter,
                 int nWindow)
{
    BYTE* pBlock = AllocImageBlock(nWidth, nHeight, 32, 0);
    if (!pBlock)
        return;
    auto* pHeader = reinterpret_cast<MCIMAGEHEADER*>(pBlock);
    pHeader->SetLayout(MCIMAGE_GRAY32);
    pHeader->SetSigned(bSigned);
    pHeader->SetWindowCenter(nCenter);
    pHeader->SetWindowWidth(nWindow);
    pHeader->SetMinValue(nMin);
    pHeader->SetMaxValue(nMax);
    // Unlike the general constructor, this one stores a 0..0 range as given and does not measure
    // it.
    if (pPixels)
        std::memcpy(pHeader->Pixels(), pPixels, pHeader->PixelBytes());
    m_pData = pBlock;
    m_nSize = static_cast<UINT>(ImageBlockSize(*pHeader));
}

MCImage::MCImage(const void* pPixels16, UINT nWidth, UINT nHeight, UINT nEntries, const BYTE* pRed, const BYTE* pGreen,
                 const BYTE* pBlue)
{
    // Palette arrays are required only when there are entries, and null pixels leave the image
    // empty.
    if (!pPixels16 || (nEntries > 0 && (!pRed || !pGreen || !pBlue)))
        return;
    BYTE* pBlock = AllocImageBlock(nWidth, nHeight, 16, nEntries);
    if (!pBlock)
        return;
    auto* pHeader = reinterpret_cast<MCIMAGEHEADER*>(pBlock);
    // The fourth byte of each entry stays 0 from calloc.
    pHeader->SetLayout(nEntries > 0 ? MCIMAGE_PALETTE16 : MCIMAGE_GRAY16);
    BYTE* pPalette = pHeader->Palette();
    for (UINT i = 0; i < nEntries; ++i) {
        pPalette[4 * std::size_t{i} + 0] = pRed[i];
        pPalette[4 * std::size_t{i} + 1] = pGreen[i];
        pPalette[4 * std::size_t{i} + 2] = pBlue[i];
    }
    // Pixels() places the pixels after nEntries x 4 palette bytes, found from the stored entry
    // count.
    std::memcpy(pHeader->Pixels(), pPixels16, pHeader->PixelBytes());
    m_pData = pBlock;
    m_nSize = static_cast<UINT>(ImageBlockSize(*pHeader));
}

MCImage::MCImage(const QImage& bitmap)
{
    if (bitmap.isNull())
        return;
    // Read the bitmap as 32-bit B, G, R, x; converting makes a copy, the source stays as it is.
    const QImage locked = bitmap.format() == QImage::Format_RGB32 ? bitmap
                                                                  : bitmap.convertToFormat(QImage::Format_RGB32);
    if (locked.isNull())
        return;
    const int width = locked.width();
    const int height = locked.height();
    BYTE* pBlock = AllocImageRGB24(width, height);
    if (!pBlock)
        return;
    auto* pHeader = reinterpret_cast<MCIMAGEHEADER*>(pBlock);
    // The window mapping reads these: a bitmap-made image has range 0..0, not 0..255.
    pHeader->SetMinValue(0);
    pHeader->SetMaxValue(0);
    BYTE* pOut = pHeader->Pixels();
    for (int y = 0; y < height; ++y) {
        const BYTE* pRow = locked.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            // Reversed into R, G, B, the order Render reads 24-bit pixels in, and the fourth byte
            // is dropped.
            pOut[0] = pRow[4 * x + 2];
            pOut[1] = pRow[4 * x + 1];
            pOut[2] = pRow[4 * x + 0];
            pOut += 3;
        }
    }
    m_pData = pBlock;
    m_nSize = static_cast<UINT>(ImageBlockSize(*pHeader));
}

MCImage::MCImage(const MCImage& other) : m_nColorMap(other.m_nColorMap)
{
    // CloneImageData leaves m_nSize at 0 when there is nothing to copy or the copy fails, matching
    // a null m_pData.
    m_pData = CloneImageData(other.Header(), &m_nSize);
}

MCImage& MCImage::operator=(const MCImage& other)
{
    if (this == &other)
        return *this;
    UINT size = 0;
    // The copy is made before the old block is freed. If the copy fails, this image ends up empty
    // rather than keeping its old pixels.
    BYTE* pCopy = CloneImageData(other.Header(), &size);
    std::free(m_pData);
    m_pData = pCopy;
    m_nSize = size;
    m_nColorMap = other.m_nColorMap;
    return *this;
}

MCImage::~MCImage()
{
    std::free(m_pData);
    m_pData = nullptr;
}

bool MCImage::HasColorPalette() const
{
    const MCIMAGEHEADER* pHeader = Header();
    if (!pHeader)
        return false;
    if (pHeader->Bits() == 16)
        return IsPaletteLayout(pHeader->Layout());
    // Narrower than IsColorImage. Example: an 8-bit image with an inverted gray palette is a
    // colour image there, but has no colour palette here, so Render windows its values instead of
    // passing them through.
    if (pHeader->Bits() == 8)
        return PaletteHasColor(*pHeader);
    return false;
}

UINT MCImage::Install(BYTE* pBlock)
{
    // Takes ownership of pBlock and frees the previous block. The size is recomputed from the new
    // block's header rather than passed in.
    std::free(m_pData);
    m_pData = pBlock;
    m_nSize = static_cast<UINT>(ImageBlockSize(*Header()));
    return m_nSize;
}
