#pragma once
// Small builders for image blocks in the pixel tests.
#include "pixel/MCImage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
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

inline std::vector<BYTE> Bytes16(const std::vector<std::int32_t>& samples)
{
    std::vector<BYTE> bytes(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<std::uint16_t>(samples[i]);
        std::memcpy(&bytes[2 * i], &v, 2);
    }
    return bytes;
}

inline std::vector<BYTE> Bytes32(const std::vector<std::int64_t>& samples)
{
    std::vector<BYTE> bytes(samples.size() * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<std::uint32_t>(samples[i]);
        std::memcpy(&bytes[4 * i], &v, 4);
    }
    return bytes;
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
        return os << "{bits " << h.bits << ", layout " << h.layout << ", window " << h.center << "/"
                  << h.width << ", range " << h.min << ".." << h.max << "}";
    }
};

inline HeaderFields FieldsOf(const MCIMAGEHEADER* pHeader)
{
    return HeaderFields{pHeader->Bits(),         pHeader->Layout(),   pHeader->WindowCenter(),
                        pHeader->WindowWidth(),  pHeader->MinValue(), pHeader->MaxValue()};
}
