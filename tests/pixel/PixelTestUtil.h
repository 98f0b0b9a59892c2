#pragma once
// Small builders for image blocks in the pixel tests.
#include "DataSetBytes.h"
#include "pixel/image/MCImage.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

struct BlockDeleter
{
    void operator()(BYTE* p) const noexcept { std::free(p); }
};
using Block = std::unique_ptr<BYTE, BlockDeleter>;

inline const MCIMAGEHEADER* HeaderOf(const Block& block)
{
    return reinterpret_cast<const MCIMAGEHEADER*>(block.get());
}

/// An RLE frame value: the 64-byte header from the segment count and (at most 15) offsets,
/// then the bytes.
inline std::vector<BYTE> RleFrameValue(std::uint32_t count, const std::vector<std::uint32_t>& offsets,
                                       const std::vector<BYTE>& body)
{
    std::vector<BYTE> value(64, 0);
    const auto put = [&](std::size_t at, std::uint32_t v) {
        for (int b = 0; b < 4; ++b)
            value[at + b] = static_cast<BYTE>(v >> (8 * b));
    };
    put(0, count);
    for (std::size_t i = 0; i < offsets.size() && i < 15; ++i)
        put(4 + 4 * i, offsets[i]);
    value.insert(value.end(), body.begin(), body.end());
    return value;
}

/// n random bytes, the same for the same seed.
inline std::vector<BYTE> Noise(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<BYTE> out(n);
    for (BYTE& b : out)
        b = static_cast<BYTE>(random());
    return out;
}

/// The stream a frame encoder (pixels, size, parameters, out, out size) writes, empty when it
/// fails; the encoder's malloc'ed buffer is freed here.
template <class Parameters>
std::vector<BYTE> EncodeWith(bool (*encode)(const BYTE*, std::size_t, const Parameters&, BYTE**, std::size_t*),
                             const std::vector<BYTE>& pixels, const Parameters& params)
{
    BYTE* pOut = nullptr;
    std::size_t size = 0;
    if (!encode(pixels.data(), pixels.size(), params, &pOut, &size))
        return {};
    std::vector<BYTE> out(pOut, pOut + size);
    std::free(pOut);
    return out;
}

/// A 16-bit paletted image of these indices, rows of width, whose first entries (of three at
/// most) are red, green and blue.
inline MCImage Palette16(const std::vector<std::int32_t>& indices, UINT width, UINT entries = 3)
{
    const std::vector<BYTE> bytes = Le16Bytes(indices);
    const std::array<BYTE, 3> r = {255, 0, 0};
    const std::array<BYTE, 3> g = {0, 255, 0};
    const std::array<BYTE, 3> b = {0, 0, 255};
    return MCImage(bytes.data(), width, static_cast<UINT>(indices.size()) / width, entries, r.data(), g.data(),
                   b.data());
}

/// The whole data block of an image, to show that an operation left its source alone.
inline std::vector<BYTE> BlockBytes(const MCImage& image)
{
    return std::vector<BYTE>(image.m_pData, image.m_pData + image.m_nSize);
}

inline std::vector<BYTE> PixelBytes(const MCIMAGEHEADER* pHeader)
{
    if (!pHeader)
        return {};
    const BYTE* p = pHeader->Pixels();
    return std::vector<BYTE>(p, p + pHeader->PixelBytes());
}

/// The header fields most tests compare.
struct HeaderFields
{
    int bits = 0;
    UINT layout = 0;
    int center = 0;
    int width = 0;
    int min = 0;
    int max = 0;
    friend bool operator==(const HeaderFields&, const HeaderFields&) = default;
    friend std::ostream& operator<<(std::ostream& os, const HeaderFields& h)
    {
        return os << "{bits " << h.bits << ", layout " << h.layout << ", window " << h.center << "/" << h.width
                  << ", range " << h.min << ".." << h.max << "}";
    }
};

inline HeaderFields FieldsOf(const MCIMAGEHEADER* pHeader)
{
    return HeaderFields{pHeader->Bits(),        pHeader->Layout(),   pHeader->WindowCenter(),
                        pHeader->WindowWidth(), pHeader->MinValue(), pHeader->MaxValue()};
}
