// JPEG 2000 through OpenJPEG, reading and writing memory through MEMSTREAM. Every library
// object lives for one fragment or one frame.
#include "pixel/codec/Jpeg2000Codec.h"

#include "platform/ParallelFor.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

static_assert(std::is_same_v<decltype(&MemStreamRead), opj_stream_read_fn>);
static_assert(std::is_same_v<decltype(&MemStreamWrite), opj_stream_write_fn>);
static_assert(std::is_same_v<decltype(&MemStreamSkip), opj_stream_skip_fn>);
static_assert(std::is_same_v<decltype(&MemStreamSeek), opj_stream_seek_fn>);

namespace {

constexpr OPJ_SIZE_T kStreamBuffer = 1048576;
constexpr std::size_t kNothing = static_cast<std::size_t>(-1);

struct CodecDeleter
{
    void operator()(opj_codec_t* p) const noexcept { opj_destroy_codec(p); }
};
struct StreamDeleter
{
    void operator()(opj_stream_t* p) const noexcept { opj_stream_destroy(p); }
};
struct ImageDeleter
{
    void operator()(opj_image_t* p) const noexcept { opj_image_destroy(p); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using StreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

void Quiet(const char*, void*) {}

void Silence(opj_codec_t* pCodec)
{
    opj_set_info_handler(pCodec, Quiet, nullptr);
    opj_set_warning_handler(pCodec, Quiet, nullptr);
    opj_set_error_handler(pCodec, Quiet, nullptr);
}

StreamPtr MakeStream(MEMSTREAM* pMem, bool bInput)
{
    StreamPtr stream(opj_stream_create(kStreamBuffer, bInput ? OPJ_TRUE : OPJ_FALSE));
    if (!stream)
        return stream;
    opj_stream_set_user_data(stream.get(), pMem, nullptr); // the caller keeps the MEMSTREAM
    opj_stream_set_user_data_length(stream.get(), pMem->nSize);
    if (bInput)
        opj_stream_set_read_function(stream.get(), MemStreamRead);
    else
        opj_stream_set_write_function(stream.get(), MemStreamWrite);
    opj_stream_set_skip_function(stream.get(), MemStreamSkip);
    opj_stream_set_seek_function(stream.get(), MemStreamSeek);
    return stream;
}

// Whether the image is exactly the frame the shape describes: as many components, each at the
// frame's full size and no wider than its samples. Anything else would show one component of
// several, or samples cut to their low bits.
bool Fits(const opj_image_t& image, const Jpeg2000FrameShape& shape)
{
    if (!image.comps || image.numcomps != static_cast<OPJ_UINT32>(shape.nComponents))
        return false;
    for (int c = 0; c < shape.nComponents; ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        if (!comp.data || comp.dx != 1 || comp.dy != 1 || comp.w != shape.nWidth || comp.h != shape.nHeight
            || comp.prec == 0 || comp.prec > 8u * static_cast<OPJ_UINT32>(shape.nBytesPerSample))
            return false;
    }
    return true;
}

// Whether the header the library read (SIZ: the image area, components, their subsampling
// and precision) describes the frame the shape names. Checked before anything is decoded: a
// codestream that claims a larger image would otherwise be decoded whole, at the size it
// claims, before the mismatch shows.
bool HeaderFits(const opj_image_t& image, const Jpeg2000FrameShape& shape)
{
    if (!image.comps || image.numcomps != static_cast<OPJ_UINT32>(shape.nComponents) || image.x1 < image.x0
        || image.y1 < image.y0)
        return false;
    for (int c = 0; c < shape.nComponents; ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        if (comp.dx != 1 || comp.dy != 1 || comp.prec == 0
            || comp.prec > 8u * static_cast<OPJ_UINT32>(shape.nBytesPerSample))
            return false;
    }
    return image.x1 - image.x0 == shape.nWidth && image.y1 - image.y0 == shape.nHeight;
}

bool CopySamples(const opj_image_t& image, const Jpeg2000FrameShape& shape, BYTE* pDest, std::size_t nDest)
{
    const std::size_t pixels = std::size_t{shape.nWidth} * shape.nHeight;
    const std::size_t components = static_cast<std::size_t>(shape.nComponents);
    const std::size_t bytes = static_cast<std::size_t>(shape.nBytesPerSample);
    if ((bytes != 1 && bytes != 2) || pixels * components * bytes != nDest || !Fits(image, shape))
        return false;
    const std::size_t step = components * bytes;
    for (std::size_t c = 0; c < components; ++c) {
        const OPJ_INT32* pSamples = image.comps[c].data;
        BYTE* pOut = pDest + c * bytes;
        if (bytes == 1) {
            for (std::size_t k = 0; k < pixels; ++k)
                pOut[k * step] = static_cast<BYTE>(pSamples[k]);
        } else {
            for (std::size_t k = 0; k < pixels; ++k) {
                const auto v = static_cast<std::uint32_t>(pSamples[k]);
                pOut[k * step] = static_cast<BYTE>(v);
                pOut[k * step + 1] = static_cast<BYTE>(v >> 8);
            }
        }
    }
    return true;
}

// Whether a codestream's tile-part of length 0, which runs to the end marker, is cut short: the
// data do not end in that marker (item padding aside). The library in strict mode refuses
// other tile-parts cut short, but decodes such a one from what it holds.
bool TileRunsPastTheData(const BYTE* p, std::size_t n)
{
    if (n < 4 || p[0] != 0xFF || p[1] != 0x4F)
        return false; // no codestream: left to the library
    std::size_t pos = 2;
    // The main header's marker segments, up to the first tile-part.
    while (pos + 4 <= n && p[pos] == 0xFF && p[pos + 1] != 0x90)
        pos += 2 + ((std::size_t{p[pos + 2]} << 8) | p[pos + 3]);
    while (pos + 10 <= n && p[pos] == 0xFF && p[pos + 1] == 0x90) {
        const std::size_t length = (std::size_t{p[pos + 6]} << 24) | (std::size_t{p[pos + 7]} << 16)
                                   | (std::size_t{p[pos + 8]} << 8) | p[pos + 9];
        if (length == 0) {
            std::size_t end = n;
            while (end > pos + 2 && p[end - 1] == 0)
                --end;
            return p[end - 2] != 0xFF || p[end - 1] != 0xD9;
        }
        pos += length;
    }
    return false;
}

} // namespace

std::size_t MemStreamRead(void* pBuffer, std::size_t nBytes, void* pUserData)
{
    auto* pMem = static_cast<MEMSTREAM*>(pUserData);
    if (pMem->nPosition >= pMem->nSize)
        return kNothing;
    const std::uint64_t count = std::min<std::uint64_t>(pMem->nSize - pMem->nPosition, nBytes);
    std::memcpy(pBuffer, pMem->pData + pMem->nPosition, static_cast<std::size_t>(count));
    pMem->nPosition += count;
    return static_cast<std::size_t>(count);
}

std::size_t MemStreamWrite(void* pBuffer, std::size_t nBytes, void* pUserData)
{
    auto* pMem = static_cast<MEMSTREAM*>(pUserData);
    if (pMem->bGrows) {
        // A codestream larger than the first guess is no failure: the block grows.
        const std::uint64_t end = pMem->nPosition + nBytes;
        if (end < pMem->nPosition || end > SIZE_MAX / 2)
            return kNothing;
        if (end > pMem->nCapacity) {
            const std::uint64_t capacity = std::max<std::uint64_t>(end, 2 * pMem->nCapacity);
            BYTE* pGrown = static_cast<BYTE*>(std::realloc(pMem->pData, static_cast<std::size_t>(capacity)));
            if (!pGrown)
                return kNothing;
            pMem->pData = pGrown;
            pMem->nCapacity = capacity;
        }
        if (nBytes > 0)
            std::memcpy(pMem->pData + pMem->nPosition, pBuffer, nBytes);
        pMem->nPosition = end;
        pMem->nSize = std::max(pMem->nSize, end);
        return nBytes;
    }
    if (pMem->nPosition >= pMem->nSize)
        return kNothing;
    const std::uint64_t count = std::min<std::uint64_t>(pMem->nSize - pMem->nPosition, nBytes);
    std::memcpy(pMem->pData + pMem->nPosition, pBuffer, static_cast<std::size_t>(count));
    pMem->nPosition += count;
    return static_cast<std::size_t>(count);
}

std::int64_t MemStreamSkip(std::int64_t nBytes, void* pUserData)
{
    auto* pMem = static_cast<MEMSTREAM*>(pUserData);
    if (nBytes < 0)
        return -1;
    const std::uint64_t left = pMem->nPosition < pMem->nSize ? pMem->nSize - pMem->nPosition : 0;
    const std::uint64_t count = std::min<std::uint64_t>(left, static_cast<std::uint64_t>(nBytes));
    pMem->nPosition += count;
    return static_cast<std::int64_t>(count);
}

int MemStreamSeek(std::int64_t nPosition, void* pUserData)
{
    auto* pMem = static_cast<MEMSTREAM*>(pUserData);
    if (nPosition < 0 || static_cast<std::uint64_t>(nPosition) > pMem->nSize)
        return OPJ_FALSE;
    pMem->nPosition = static_cast<std::uint64_t>(nPosition);
    return OPJ_TRUE;
}

bool DecodeJpeg2000Frame(const BYTE* pSrc, std::size_t nSrc, const Jpeg2000FrameShape& shape, BYTE* pDest,
                         std::size_t nDest, bool bThreaded) noexcept
{
    if (!pSrc || nSrc == 0 || !pDest)
        return false;
    if (TileRunsPastTheData(pSrc, nSrc))
        return false;
    static constexpr OPJ_CODEC_FORMAT kFormats[] = {OPJ_CODEC_J2K, OPJ_CODEC_JPT, OPJ_CODEC_JP2, OPJ_CODEC_JPP,
                                                    OPJ_CODEC_JPX};
    for (OPJ_CODEC_FORMAT format : kFormats) {
        CodecPtr codec(opj_create_decompress(format));
        if (!codec)
            continue; // the library reads no such format
        Silence(codec.get());
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        if (!opj_setup_decoder(codec.get(), &parameters))
            continue;
        // A codestream cut short fails instead of decoding to what its first bytes hold: a
        // frame whose stream ends early gives no frame.
        if (!opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE))
            continue;
        // As many threads as a parallel loop here may use, so a thread limit holds for them too.
        if (const int threads = bThreaded ? ParallelConcurrency() : 1; threads > 1)
            opj_codec_set_threads(codec.get(), threads); // single-threaded if refused
        MEMSTREAM mem;
        mem.pData = const_cast<BYTE*>(pSrc); // read only
        mem.nSize = nSrc;
        StreamPtr stream = MakeStream(&mem, true);
        if (!stream)
            return false;
        opj_image_t* pRaw = nullptr;
        const bool bHeader = opj_read_header(stream.get(), codec.get(), &pRaw) != OPJ_FALSE;
        ImagePtr image(pRaw);
        if (!bHeader || !image)
            continue;
        if (!HeaderFits(*image, shape))
            return false; // another image than the frame: refused before it is decoded
        if (!opj_decode(codec.get(), stream.get(), image.get()))
            continue;
        return CopySamples(*image, shape, pDest, nDest);
    }
    return false;
}

int Jpeg2000Resolutions(std::uint32_t nWidth, std::uint32_t nHeight)
{
    for (int n = 6; n > 1; --n) {
        const std::uint32_t span = 1u << (n - 1);
        if (span <= nWidth && span <= nHeight)
            return n;
    }
    return 1;
}

bool EncodeJpeg2000Frame(const BYTE* pPixels, std::size_t nPixels, const Jpeg2000Parameters& params, BYTE** ppOut,
                         std::size_t* pnOut) noexcept
{
    *ppOut = nullptr;
    *pnOut = 0;
    const bool bGray = params.nComponents == 1 && (params.nPrecision == 8 || params.nPrecision == 16);
    const bool bColor = params.nComponents == 3 && params.nPrecision == 8 && !params.bSigned;
    if (!pPixels || params.nWidth == 0 || params.nHeight == 0 || (!bGray && !bColor))
        return false;
    const std::size_t pixels = std::size_t{params.nWidth} * params.nHeight;
    const std::size_t bytes = params.nPrecision / 8;
    if (pixels > SIZE_MAX / 8 || nPixels != pixels * params.nComponents * bytes)
        return false;

    opj_image_cmptparm_t components[3] = {};
    for (int c = 0; c < params.nComponents; ++c) {
        components[c].dx = 1;
        components[c].dy = 1;
        components[c].w = params.nWidth;
        components[c].h = params.nHeight;
        components[c].prec = static_cast<OPJ_UINT32>(params.nPrecision);
        components[c].sgnd = params.bSigned ? 1 : 0;
    }
    ImagePtr image(opj_image_create(static_cast<OPJ_UINT32>(params.nComponents), components,
                                    bColor ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
    if (!image)
        return false;
    image->x0 = 0;
    image->y0 = 0;
    image->x1 = params.nWidth;
    image->y1 = params.nHeight;
    for (int c = 0; c < params.nComponents; ++c) {
        OPJ_INT32* pOut = image->comps[c].data;
        if (!pOut)
            return false;
        if (bColor) {
            for (std::size_t k = 0; k < pixels; ++k)
                pOut[k] = pPixels[3 * k + static_cast<std::size_t>(c)];
        } else if (bytes == 1) {
            for (std::size_t k = 0; k < pixels; ++k)
                pOut[k] = params.bSigned ? static_cast<std::int8_t>(pPixels[k]) : pPixels[k];
        } else {
            for (std::size_t k = 0; k < pixels; ++k) {
                const auto word = static_cast<std::uint16_t>(pPixels[2 * k] | (pPixels[2 * k + 1] << 8));
                pOut[k] = params.bSigned ? static_cast<std::int16_t>(word) : word;
            }
        }
    }

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.tcp_rates[0] = params.fRate;
    parameters.cp_disto_alloc = 1;
    parameters.cod_format = 0; // J2K codestream
    parameters.tcp_mct = params.nComponents == 3 ? 1 : 0;
    parameters.irreversible = params.bReversible ? 0 : 1;
    parameters.numresolution = Jpeg2000Resolutions(params.nWidth, params.nHeight);

    CodecPtr codec(opj_create_compress(OPJ_CODEC_J2K));
    if (!codec)
        return false;
    Silence(codec.get());
    if (!opj_setup_encoder(codec.get(), &parameters, image.get()))
        return false;

    MEMSTREAM mem;
    mem.bGrows = true;
    mem.nCapacity = nPixels / 2 + 4096; // most codestreams fit at once
    mem.pData = static_cast<BYTE*>(std::malloc(static_cast<std::size_t>(mem.nCapacity)));
    std::unique_ptr<BYTE, decltype(&std::free)> block(mem.pData, &std::free);
    if (!mem.pData)
        return false;
    bool ok = false;
    {
        StreamPtr stream = MakeStream(&mem, false);
        if (!stream)
            return false;
        ok = opj_start_compress(codec.get(), image.get(), stream.get()) && opj_encode(codec.get(), stream.get())
             && opj_end_compress(codec.get(), stream.get());
    }
    block.release();
    block.reset(mem.pData); // the write callback may have moved it
    if (!ok || mem.nSize == 0)
        return false;
    *pnOut = static_cast<std::size_t>(mem.nSize);
    *ppOut = block.release(); // the caller frees it
    return true;
}
