#include "pixel/codec/RleCodec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

std::uint32_t Load32(const BYTE* p) noexcept
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

void Store32(BYTE* p, std::uint32_t v) noexcept
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
    p[2] = static_cast<BYTE>(v >> 16);
    p[3] = static_cast<BYTE>(v >> 24);
}

// The bytes of segment n (1-based): from its offset to the next segment's offset when that
// follows it inside the value, else to the end of the value. Empty when the offset does not
// point past the header and inside the value.
bool SegmentBounds(const BYTE* pItem, std::size_t nItem, std::uint32_t n, std::size_t* pStart, std::size_t* pEnd)
{
    const std::size_t start = Load32(pItem + 4 * n);
    if (start < kRleHeaderSize || start >= nItem)
        return false;
    std::size_t end = nItem;
    if (n < kRleMaxSegments) {
        const std::size_t next = Load32(pItem + 4 * (n + 1));
        if (next > start && next < nItem)
            end = next;
    }
    *pStart = start;
    *pEnd = end;
    return true;
}

// Decodes up to nCount bytes of segment n and says whether it gave nNeeded of them, or fell
// short by no more than nRow bytes and no more than it gave.
bool DecodeSegment(const BYTE* pItem, std::size_t nItem, std::uint32_t n, BYTE* pDest, std::size_t nDestSize,
                   std::size_t nCount, std::size_t nStart, std::size_t nStride, std::size_t nNeeded, std::size_t nRow)
{
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t decoded = 0;
    if (SegmentBounds(pItem, nItem, n, &start, &end))
        decoded = DecodePackBitsSegment(pItem + start, end - start, pDest, nDestSize, nCount, nStart, nStride);
    if (decoded >= nNeeded)
        return true;
    const std::size_t shortfall = nNeeded - decoded;
    return shortfall <= nRow && shortfall <= decoded;
}

} // namespace

std::size_t DecodePackBitsSegment(const BYTE* pSrc, std::size_t nSrc, BYTE* pDest, std::size_t nDestSize,
                                  std::size_t nCount, std::size_t nStart, std::size_t nStride) noexcept
{
    if (!pSrc || !pDest || nStride == 0)
        return 0;
    // Output bytes below this count have a place in the target; later ones are dropped.
    const std::size_t room = nStart < nDestSize ? (nDestSize - nStart + nStride - 1) / nStride : 0;
    const std::size_t limit = std::min(nCount, room);
    BYTE* const pOut = pDest + std::min(nStart, nDestSize);
    std::size_t pos = 0;
    std::size_t out = 0;
    while (out < nCount && pos < nSrc) {
        const auto control = static_cast<signed char>(pSrc[pos]);
        if (control >= 0) {
            const std::size_t length = static_cast<std::size_t>(control) + 1;
            if (nSrc - pos - 1 < length)
                break; // the literal's last byte lies past the segment
            const BYTE* pRun = pSrc + pos + 1;
            const std::size_t take = out < limit ? std::min(length, limit - out) : 0;
            if (take == 0) {
            } else if (nStride == 1) {
                std::memcpy(pOut + out, pRun, take);
            } else {
                BYTE* p = pOut + out * nStride;
                for (std::size_t k = 0; k < take; ++k, p += nStride)
                    *p = pRun[k];
            }
            pos += 1 + length;
            out += length;
        } else if (control != -128) {
            if (nSrc - pos < 2)
                break; // the repeated byte lies past the segment
            const std::size_t length = 1 - static_cast<std::ptrdiff_t>(control);
            const BYTE value = pSrc[pos + 1];
            const std::size_t take = out < limit ? std::min(length, limit - out) : 0;
            if (take == 0) {
            } else if (nStride == 1) {
                std::memset(pOut + out, value, take);
            } else {
                BYTE* p = pOut + out * nStride;
                for (std::size_t k = 0; k < take; ++k, p += nStride)
                    *p = value;
            }
            pos += 2;
            out += length;
        } else {
            pos += 1; // -128 codes nothing
        }
    }
    return out;
}

bool DecodeRleFrame(const BYTE* pItem, std::size_t nItem, const RleFrameShape& shape, BYTE* pDest) noexcept
{
    if (!pItem || !pDest || nItem < kRleHeaderSize)
        return false;
    const std::uint32_t segments = Load32(pItem);
    const std::size_t pixels = static_cast<std::size_t>(shape.nPixels);
    const std::size_t size = static_cast<std::size_t>(shape.nFrameSize);
    const std::size_t row = static_cast<std::size_t>(shape.nColumns);
    const int samples = std::max(shape.nSamples, 1);

    if (shape.nBitsAllocated == 16) {
        if (segments != 2)
            return false;
        const bool high = DecodeSegment(pItem, nItem, 1, pDest, size, pixels, 1, 2, pixels, row);
        const bool low = DecodeSegment(pItem, nItem, 2, pDest, size, pixels, 0, 2, pixels, row);
        return high && low;
    }
    if (shape.nBitsAllocated != 8)
        return false; // no other sample width has a segment order here

    const bool noColourSegments = Load32(pItem + 8) == 0 || Load32(pItem + 12) == 0;
    if (samples == 1 || (samples == 3 && noColourSegments)) {
        // The frame as one sequence: it must cover the samples the data set has, even where a
        // lone sample leaves room for colour the stream may not hold.
        const std::size_t needed = std::min(size, pixels * static_cast<std::size_t>(samples));
        return DecodeSegment(pItem, nItem, 1, pDest, size, size, 0, 1, needed, row * static_cast<std::size_t>(samples));
    }
    if (static_cast<std::uint32_t>(samples) > kRleMaxSegments)
        return false;
    for (int s = 0; s < samples; ++s) {
        const auto n = static_cast<std::uint32_t>(s + 1);
        // Plane s starts at s x P whatever the previous segment yielded, so one short
        // segment never shifts the planes after it.
        const bool complete = shape.nPlanar == 0
                                  ? DecodeSegment(pItem, nItem, n, pDest, size, pixels, static_cast<std::size_t>(s),
                                                  static_cast<std::size_t>(samples), pixels, row)
                                  : DecodeSegment(pItem, nItem, n, pDest, size, pixels,
                                                  static_cast<std::size_t>(s) * pixels, 1, pixels, row);
        if (!complete)
            return false;
    }
    return true;
}

BYTE* EncodePackBitsRow(const BYTE* pRow, std::size_t nLength, std::size_t nStride, BYTE* pOut) noexcept
{
    constexpr std::size_t kLiteral = 126;
    const auto at = [&](std::size_t i) { return pRow[i * nStride]; };
    BYTE* pLiteral = nullptr; // the control byte of the open literal run
    std::size_t literal = 0;  // its length so far
    const auto close = [&] {
        if (literal != 0)
            *pLiteral = static_cast<BYTE>(literal - 1);
        literal = 0;
    };
    std::size_t i = 0;
    while (i < nLength) {
        const BYTE value = at(i);
        std::size_t run = 1;
        while (i + run < nLength && run < 128 && at(i + run) == value)
            ++run;
        // A pair codes as two bytes either way; inside a literal run it stays there, since a
        // repeat run would cost the literal a second control byte.
        if (run >= 3 || (run == 2 && (literal == 0 || i + 2 == nLength || literal + 2 > kLiteral))) {
            close();
            *pOut++ = static_cast<BYTE>(1 - static_cast<int>(run));
            *pOut++ = value;
            i += run;
            continue;
        }
        for (const std::size_t end = i + run; i < end; ++i) {
            // The 127th byte joins only when it is the row's last.
            if (literal == kLiteral && i + 1 != nLength)
                close();
            if (literal == 0)
                pLiteral = pOut++;
            *pOut++ = at(i);
            ++literal;
        }
    }
    close();
    return pOut;
}

void EncodePackBitsRow(const BYTE* pRow, std::size_t nLength, std::vector<BYTE>& out)
{
    const std::size_t start = out.size();
    out.resize(start + PackBitsRowBound(nLength));
    BYTE* const pEnd = EncodePackBitsRow(pRow, nLength, 1, out.data() + start);
    out.resize(static_cast<std::size_t>(pEnd - out.data()));
}

std::size_t RleFrameBound(std::size_t nWidth, std::size_t nHeight, int nSamples, int nBytesPerSample) noexcept
{
    if (nSamples < 1 || nBytesPerSample < 1)
        return 0;
    const std::size_t segments = static_cast<std::size_t>(nSamples) * static_cast<std::size_t>(nBytesPerSample);
    if (segments > kRleMaxSegments)
        return 0;
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    const std::size_t row = PackBitsRowBound(nWidth);
    if (row < nWidth || (nHeight != 0 && row > (kMax - 1) / nHeight))
        return kMax;
    const std::size_t segment = row * nHeight + 1; // and its padding byte
    if (segment > (kMax - kRleHeaderSize) / segments)
        return kMax;
    return kRleHeaderSize + segments * segment;
}

std::size_t EncodeRleFrame(const BYTE* pFrame, std::size_t nWidth, std::size_t nHeight, int nSamples,
                           int nBytesPerSample, bool bPlanar, BYTE* pOut) noexcept
{
    const std::size_t bound = RleFrameBound(nWidth, nHeight, nSamples, nBytesPerSample);
    if (!pFrame || !pOut || bound == 0 || bound == std::numeric_limits<std::size_t>::max())
        return 0; // a refused shape, or one no buffer can hold
    const auto samples = static_cast<std::size_t>(nSamples);
    const auto width = static_cast<std::size_t>(nBytesPerSample);
    const std::size_t count = samples * width;
    const std::size_t pixels = nWidth * nHeight;
    // Byte b of sample s of pixel k lies at first + k x stride.
    const std::size_t stride = bPlanar ? width : samples * width;
    std::memset(pOut, 0, kRleHeaderSize);
    Store32(pOut, static_cast<std::uint32_t>(count));
    BYTE* p = pOut + kRleHeaderSize;
    for (std::size_t seg = 0; seg < count; ++seg) {
        const auto offset = static_cast<std::size_t>(p - pOut);
        if (offset > 0xFFFFFFFFu)
            return 0;
        Store32(pOut + 4 * (seg + 1), static_cast<std::uint32_t>(offset));
        const std::size_t s = seg / width;
        const std::size_t byte = width - 1 - seg % width; // most significant byte first
        const BYTE* pFirst = pFrame + (bPlanar ? s * pixels * width : s * width) + byte;
        for (std::size_t y = 0; y < nHeight; ++y)
            p = EncodePackBitsRow(pFirst + y * nWidth * stride, nWidth, stride, p);
        if ((p - pOut) % 2)
            *p++ = 0; // segments are even, so the next offset is too
    }
    const auto length = static_cast<std::size_t>(p - pOut);
    return length > 0xFFFFFFFEu ? 0 : length;
}

BYTE* EncodeRleFrameBlock(const BYTE* pFrame, std::size_t nWidth, std::size_t nHeight, int nSamples,
                          int nBytesPerSample, bool bPlanar, std::size_t* pnLength) noexcept
{
    *pnLength = 0;
    const std::size_t bound = RleFrameBound(nWidth, nHeight, nSamples, nBytesPerSample);
    if (!pFrame || bound == 0 || bound == std::numeric_limits<std::size_t>::max())
        return nullptr;
    // Pages of the bound past the value are never touched, and shrinking gives them back.
    auto* pBlock = static_cast<BYTE*>(std::malloc(bound));
    if (!pBlock)
        return nullptr;
    const std::size_t length = EncodeRleFrame(pFrame, nWidth, nHeight, nSamples, nBytesPerSample, bPlanar, pBlock);
    if (length == 0) {
        std::free(pBlock);
        return nullptr;
    }
    if (auto* pShrunk = static_cast<BYTE*>(std::realloc(pBlock, length)))
        pBlock = pShrunk;
    *pnLength = length;
    return pBlock;
}

std::vector<BYTE> EncodeRleFrame(const BYTE* pFrame, std::size_t nWidth, std::size_t nHeight, int nSamples,
                                 int nBytesPerSample, bool bPlanar)
{
    std::vector<BYTE> value;
    const std::size_t bound = RleFrameBound(nWidth, nHeight, nSamples, nBytesPerSample);
    if (!pFrame || bound == 0 || bound == std::numeric_limits<std::size_t>::max())
        return value;
    try {
        value.resize(bound);
    } catch (const std::bad_alloc&) {
        return {};
    }
    value.resize(EncodeRleFrame(pFrame, nWidth, nHeight, nSamples, nBytesPerSample, bPlanar, value.data()));
    return value;
}
