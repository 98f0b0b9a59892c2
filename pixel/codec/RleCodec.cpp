#include "pixel/codec/RleCodec.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

std::uint32_t Load32(const BYTE* p) noexcept
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16)
         | (std::uint32_t{p[3]} << 24);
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

void DecodeSegment(const BYTE* pItem, std::size_t nItem, std::uint32_t n, BYTE* pDest, std::size_t nDestSize,
                   std::size_t nCount, std::size_t nStart, std::size_t nStride)
{
    std::size_t start = 0;
    std::size_t end = 0;
    if (SegmentBounds(pItem, nItem, n, &start, &end))
        DecodePackBitsSegment(pItem + start, end - start, pDest, nDestSize, nCount, nStart, nStride);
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
    const int samples = std::max(shape.nSamples, 1);

    if (shape.nBitsAllocated == 16) {
        if (segments != 2)
            return false;
        DecodeSegment(pItem, nItem, 1, pDest, size, pixels, 1, 2); // high bytes
        DecodeSegment(pItem, nItem, 2, pDest, size, pixels, 0, 2); // low bytes
        return true;
    }
    if (shape.nBitsAllocated != 8)
        return false; // no other sample width has a segment order here

    const bool noColourSegments = Load32(pItem + 8) == 0 || Load32(pItem + 12) == 0;
    if (samples == 1 || (samples == 3 && noColourSegments)) {
        DecodeSegment(pItem, nItem, 1, pDest, size, size, 0, 1);
        return true;
    }
    if (static_cast<std::uint32_t>(samples) > kRleMaxSegments)
        return false;
    for (int s = 0; s < samples; ++s) {
        const auto n = static_cast<std::uint32_t>(s + 1);
        // Plane s starts at s x P whatever the previous segment yielded, so one short
        // segment never shifts the planes after it.
        if (shape.nPlanar == 0)
            DecodeSegment(pItem, nItem, n, pDest, size, pixels, static_cast<std::size_t>(s), static_cast<std::size_t>(samples));
        else
            DecodeSegment(pItem, nItem, n, pDest, size, pixels, static_cast<std::size_t>(s) * pixels, 1);
    }
    return true;
}

void EncodePackBitsRow(const BYTE* pRow, std::size_t nLength, std::vector<BYTE>& out)
{
    std::size_t i = 0;
    while (nLength > 0 && i < nLength - 1) {
        if (pRow[i] == pRow[i + 1]) {
            std::size_t run = 2;
            while (i + run < nLength && run < 128 && pRow[i + run] == pRow[i])
                ++run;
            out.push_back(static_cast<BYTE>(1 - static_cast<int>(run)));
            out.push_back(pRow[i]);
            i += run;
        } else {
            std::size_t j = i;
            while (j < nLength - 1 && j - i < 126 && pRow[j] != pRow[j + 1])
                ++j;
            const std::size_t run = j == nLength - 1 ? j - i + 1 : j - i;
            out.push_back(static_cast<BYTE>(run - 1));
            out.insert(out.end(), pRow + i, pRow + i + run);
            i += run;
        }
    }
    if (nLength > 0 && i == nLength - 1) {
        out.push_back(0);
        out.push_back(pRow[i]);
    }
}

std::vector<BYTE> EncodeRleFrame(const BYTE* pFrame, std::size_t nWidth, std::size_t nHeight, int nSamples,
                                 int nBytesPerSample, bool bPlanar)
{
    std::vector<BYTE> value;
    if (!pFrame || nSamples < 1 || nBytesPerSample < 1)
        return value;
    const auto samples = static_cast<std::size_t>(nSamples);
    const auto width = static_cast<std::size_t>(nBytesPerSample);
    const std::size_t count = samples * width;
    if (count > kRleMaxSegments)
        return value;
    const std::size_t pixels = nWidth * nHeight;
    try {
        value.assign(kRleHeaderSize, 0);
        Store32(value.data(), static_cast<std::uint32_t>(count));
        std::vector<BYTE> row(nWidth);
        for (std::size_t seg = 0; seg < count; ++seg) {
            if (value.size() > 0xFFFFFFFFu)
                return {};
            Store32(value.data() + 4 * (seg + 1), static_cast<std::uint32_t>(value.size()));
            const std::size_t s = seg / width;
            const std::size_t byte = width - 1 - seg % width; // most significant byte first
            for (std::size_t y = 0; y < nHeight; ++y) {
                for (std::size_t x = 0; x < nWidth; ++x) {
                    const std::size_t k = y * nWidth + x;
                    const std::size_t sample = bPlanar ? s * pixels + k : k * samples + s;
                    row[x] = pFrame[sample * width + byte];
                }
                EncodePackBitsRow(row.data(), nWidth, value);
            }
            if (value.size() % 2)
                value.push_back(0); // segments are even, so the next offset is too
        }
        if (value.size() > 0xFFFFFFFEu)
            return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
    return value;
}
