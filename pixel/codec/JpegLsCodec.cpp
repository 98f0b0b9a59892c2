// JPEG-LS through CharLS. The library reports errors by exception; they end here and become
// false, so nothing of it crosses our interfaces.
#include "pixel/codec/JpegLsCodec.h"

#include "pixel/image/ImageBlock.h"

#include <charls/charls.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

constexpr int kMaxGrowths = 4; // the estimate is only ever short by a little

void Configure(charls::jpegls_encoder& encoder, const JpegLsParameters& params)
{
    encoder
        .frame_info({static_cast<std::uint32_t>(params.nWidth), static_cast<std::uint32_t>(params.nHeight),
                     params.nBitsPerSample, params.nComponents})
        .interleave_mode(static_cast<charls::interleave_mode>(params.nInterleaveMode))
        .near_lossless(params.nAllowedLossyError)
        .color_transformation(static_cast<charls::color_transformation>(params.nColorTransform));
    const JpegLsThresholds& t = params.thresholds;
    if (t.nMaxValue != 0 || t.nT1 != 0 || t.nT2 != 0 || t.nT3 != 0 || t.nReset != 0)
        encoder.preset_coding_parameters({t.nMaxValue, t.nT1, t.nT2, t.nT3, t.nReset});
}

} // namespace

bool DecodeJpegLsFrame(const BYTE* pSrc, std::size_t nSrc, const JpegLsFrameShape& shape, BYTE* pDest,
                       std::size_t nDest, CodedImage* pCoded) noexcept
try {
    if (!pSrc || nSrc == 0 || !pDest)
        return false;
    // The library reads on past the end of a stream cut short as if zero bits followed, which
    // can take it seconds to reject; a marker stops it at once. A stream that does not end in
    // its end-of-image marker (item padding aside) is therefore decoded from a copy that does.
    std::size_t end = nSrc;
    while (end > 0 && pSrc[end - 1] == 0)
        --end;
    std::vector<BYTE> completed;
    if (end < 2 || pSrc[end - 2] != 0xFF || pSrc[end - 1] != 0xD9) {
        completed.reserve(nSrc + 2);
        completed.assign(pSrc, pSrc + nSrc);
        completed.push_back(0xFF);
        completed.push_back(0xD9);
        pSrc = completed.data();
        nSrc = completed.size();
    }
    charls::jpegls_decoder decoder;
    decoder.source(pSrc, nSrc);
    std::error_code ec;
    decoder.read_header(ec);
    if (ec)
        return false;
    const charls::frame_info& info = decoder.frame_info();
    const int bytesPerSample = info.bits_per_sample <= 8 ? 1 : 2;
    // The stream's frame must be the one the data set announces, or part of the native frame
    // would keep whatever the buffer held before.
    if (info.width != shape.nWidth || info.height != shape.nHeight || info.component_count != shape.nComponents
        || bytesPerSample != shape.nBytesPerSample || decoder.destination_size() != nDest) {
        if (pCoded)
            *pCoded = {info.width, info.height, info.component_count, info.bits_per_sample, true};
        return false;
    }
    if (info.component_count == 1 || decoder.interleave_mode() != charls::interleave_mode::none) {
        decoder.decode(pDest, nDest);
        return true;
    }
    // A stream coded component by component decodes plane after plane; the frame builders
    // read pixel-interleaved samples.
    std::vector<BYTE> planes(nDest);
    decoder.decode(planes.data(), planes.size());
    const std::size_t components = static_cast<std::size_t>(info.component_count);
    const std::size_t pixels = std::size_t{info.width} * info.height;
    const std::size_t step = components * static_cast<std::size_t>(bytesPerSample);
    for (std::size_t c = 0; c < components; ++c) {
        const BYTE* pPlane = planes.data() + c * pixels * static_cast<std::size_t>(bytesPerSample);
        BYTE* pOut = pDest + c * static_cast<std::size_t>(bytesPerSample);
        if (bytesPerSample == 1) {
            for (std::size_t k = 0; k < pixels; ++k)
                pOut[k * step] = pPlane[k];
        } else {
            for (std::size_t k = 0; k < pixels; ++k)
                std::memcpy(pOut + k * step, pPlane + 2 * k, 2);
        }
    }
    return true;
} catch (const charls::jpegls_error&) {
    return false;
} catch (const std::bad_alloc&) {
    return false;
}

bool EncodeJpegLsFrame(const BYTE* pPixels, std::size_t nPixels, const JpegLsParameters& params, BYTE** ppOut,
                       std::size_t* pnOut) noexcept
try {
    *ppOut = nullptr;
    *pnOut = 0;
    if (!pPixels || nPixels == 0 || params.nWidth <= 0 || params.nHeight <= 0 || params.nBitsPerSample <= 0
        || params.nComponents <= 0 || params.nBytesPerLine < 0)
        return false;
    // The coder trusts the source to hold the whole frame; it must be exactly that.
    const std::uint64_t sampleBytes = params.nBitsPerSample <= 8 ? 1 : 2;
    const std::uint64_t components = static_cast<std::uint64_t>(params.nComponents);
    const std::uint64_t packedLine = std::uint64_t(params.nWidth) * sampleBytes
                                     * (params.nInterleaveMode == 0 ? 1 : components);
    const std::uint64_t line = params.nBytesPerLine > 0 ? std::uint64_t(params.nBytesPerLine) : packedLine;
    const std::uint64_t lines = std::uint64_t(params.nHeight) * (params.nInterleaveMode == 0 ? components : 1);
    if (line < packedLine || nPixels != line * lines)
        return false;
    std::size_t capacity = 0;
    {
        charls::jpegls_encoder encoder;
        Configure(encoder, params);
        capacity = encoder.estimated_destination_size();
    }
    for (int attempt = 0; attempt <= kMaxGrowths; ++attempt) {
        CMallocPtr<BYTE> out(static_cast<BYTE*>(std::malloc(capacity)));
        if (!out)
            return false;
        try {
            // A fresh encoder for each attempt: one that failed keeps its half-written state.
            charls::jpegls_encoder encoder;
            Configure(encoder, params);
            encoder.destination(out.get(), capacity);
            const std::size_t written = encoder.encode(pPixels, nPixels,
                                                       static_cast<std::uint32_t>(params.nBytesPerLine));
            if (written == 0)
                return false;
            *pnOut = written;
            *ppOut = out.release(); // the caller frees it
            return true;
        } catch (const charls::jpegls_error& error) {
            if (error.code() != charls::jpegls_errc::destination_buffer_too_small
                || capacity > std::numeric_limits<std::size_t>::max() / 2)
                return false;
            capacity *= 2;
        }
    }
    return false;
} catch (const charls::jpegls_error&) {
    return false;
} catch (const std::bad_alloc&) {
    return false;
}
