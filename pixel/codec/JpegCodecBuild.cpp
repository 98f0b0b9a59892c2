// One build of the JPEG adapter: compiled once per IJG build with FREMORA_JPEG_BITS 8, 12 or
// 16 and that build's headers first on the include path. The builds prefix their symbols, so
// the three objects live in one program.
#include "pixel/codec/JpegCodecBuild.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include "jpeglib.h"
#include "jerror.h"
}

#if !defined(FREMORA_JPEG_BITS) || FREMORA_JPEG_BITS != BITS_IN_JSAMPLE
#error "FREMORA_JPEG_BITS must name the IJG build whose headers come first"
#endif

#define JPEG_BUILD_NAME2(name, bits) name##bits
#define JPEG_BUILD_NAME(name, bits) JPEG_BUILD_NAME2(name, bits)
#define JpegEncodeBuild JPEG_BUILD_NAME(JpegEncode, FREMORA_JPEG_BITS)
#define JpegDecodeBuild JPEG_BUILD_NAME(JpegDecode, FREMORA_JPEG_BITS)

namespace {

constexpr std::size_t kDestStep = 4096;

// The library reports errors by calling error_exit, which must not return: it jumps back to
// the call's jump point. Its messages are dropped; callers see only the result.
struct JpegErrorJmp
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool bDataMissing; // an entropy-coded segment ended before the samples it had to give
};

// The growing memory destination of the compressor.
struct JpegMemDest
{
    jpeg_destination_mgr pub;
    JOCTET* pWork;       // kDestStep bytes from the image pool
    BYTE* pBlock;        // malloc; passes to the caller at the end
    std::size_t nLength; // bytes used in pBlock
    std::size_t nCapacity;
};

// The whole-buffer memory source of the decompressor.
struct JpegMemSource
{
    jpeg_source_mgr pub;
    JOCTET eoi[2]; // the end-of-image marker given when the input runs out
};

// Everything the library touches during one call, in one plain block on the heap: a jump back
// finds it as the library left it, and nothing in it has a destructor.
struct EncoderState
{
    jpeg_compress_struct cinfo;
    JpegErrorJmp err;
    JpegMemDest dest;
};

struct DecoderState
{
    jpeg_decompress_struct cinfo;
    JpegErrorJmp err;
    JpegMemSource src;
};

void JpegErrorExitLongjmp(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<JpegErrorJmp*>(cinfo->err)->jump, 1);
}

void JpegOutputSilent(j_common_ptr) {}

// Warnings are counted as the library counts them; the one that says a data segment ran out,
// so that the library made up the rest of the image, is remembered.
void JpegEmitMessage(j_common_ptr cinfo, int nLevel)
{
    if (nLevel >= 0)
        return;
    if (cinfo->err->msg_code == JWRN_HIT_MARKER)
        reinterpret_cast<JpegErrorJmp*>(cinfo->err)->bDataMissing = true;
    ++cinfo->err->num_warnings;
}

void InstallErrorManager(JpegErrorJmp* pErr)
{
    jpeg_std_error(&pErr->pub);
    pErr->pub.error_exit = JpegErrorExitLongjmp;
    pErr->pub.output_message = JpegOutputSilent;
    pErr->pub.emit_message = JpegEmitMessage;
    pErr->bDataMissing = false;
}

// Appends nBytes to the output block, growing it geometrically; a block that cannot grow is a
// library error (out of memory), which ends the encoding.
void AppendOutput(j_compress_ptr cinfo, const JOCTET* pBytes, std::size_t nBytes)
{
    JpegMemDest* dest = reinterpret_cast<JpegMemDest*>(cinfo->dest);
    if (nBytes > dest->nCapacity - dest->nLength) {
        std::size_t capacity = dest->nCapacity ? dest->nCapacity : 4 * kDestStep;
        while (capacity - dest->nLength < nBytes)
            capacity *= 2;
        BYTE* pGrown = static_cast<BYTE*>(std::realloc(dest->pBlock, capacity));
        if (!pGrown)
            ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
        dest->pBlock = pGrown;
        dest->nCapacity = capacity;
    }
    std::memcpy(dest->pBlock + dest->nLength, pBytes, nBytes);
    dest->nLength += nBytes;
}

void JpegDestInit(j_compress_ptr cinfo)
{
    JpegMemDest* dest = reinterpret_cast<JpegMemDest*>(cinfo->dest);
    dest->pWork = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kDestStep * sizeof(JOCTET)));
    dest->pub.next_output_byte = dest->pWork;
    dest->pub.free_in_buffer = kDestStep;
}

boolean JpegDestEmptyBuffer(j_compress_ptr cinfo)
{
    JpegMemDest* dest = reinterpret_cast<JpegMemDest*>(cinfo->dest);
    AppendOutput(cinfo, dest->pWork, kDestStep);
    dest->pub.next_output_byte = dest->pWork;
    dest->pub.free_in_buffer = kDestStep;
    return TRUE;
}

void JpegDestTerm(j_compress_ptr cinfo)
{
    JpegMemDest* dest = reinterpret_cast<JpegMemDest*>(cinfo->dest);
    if (dest->pub.free_in_buffer < kDestStep)
        AppendOutput(cinfo, dest->pWork, kDestStep - dest->pub.free_in_buffer);
}

void JpegSrcInit(j_decompress_ptr) {}

// Called only when the input is used up, since it was all given at once: a stream that ends
// early is warned about and ended with an end-of-image marker. Data after its last scan (the
// marker itself, later refinement scans) may then be missing; a scan cut short shows as
// missing data and fails the decoding.
boolean JpegSrcFillBuffer(j_decompress_ptr cinfo)
{
    JpegMemSource* src = reinterpret_cast<JpegMemSource*>(cinfo->src);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->eoi[0] = 0xFF;
    src->eoi[1] = JPEG_EOI;
    src->pub.next_input_byte = src->eoi;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
}

void JpegSrcSkipData(j_decompress_ptr cinfo, long nCount)
{
    if (nCount <= 0)
        return;
    jpeg_source_mgr* src = cinfo->src;
    while (static_cast<std::size_t>(nCount) > src->bytes_in_buffer) {
        nCount -= static_cast<long>(src->bytes_in_buffer);
        JpegSrcFillBuffer(cinfo);
    }
    src->next_input_byte += nCount;
    src->bytes_in_buffer -= static_cast<std::size_t>(nCount);
}

void JpegSrcTerm(j_decompress_ptr) {}

#if FREMORA_JPEG_BITS == 8
constexpr int kInBytes = 1;
#else
constexpr int kInBytes = 2;
#endif
constexpr unsigned kSampleMask = (1u << FREMORA_JPEG_BITS) - 1;

// The library's samples of one row from the caller's bytes; bits above the build's depth are
// dropped, since a wider value would leave the coder's range.
void CopyRowIn(const BYTE* pIn, JSAMPROW row, std::size_t nSamples)
{
    for (std::size_t k = 0; k < nSamples; ++k) {
        unsigned v = pIn[kInBytes * k];
        if (kInBytes == 2)
            v |= static_cast<unsigned>(pIn[kInBytes * k + 1]) << 8;
        row[k] = static_cast<JSAMPLE>(v & kSampleMask);
    }
}

void CopyRowOut(JSAMPROW row, BYTE* pOut, std::size_t nSamples, int nDestBytes)
{
    for (std::size_t k = 0; k < nSamples; ++k) {
        const unsigned v = static_cast<unsigned>(GETJSAMPLE(row[k]));
        if (nDestBytes == 1) {
            pOut[k] = static_cast<BYTE>(v);
        } else {
            pOut[2 * k] = static_cast<BYTE>(v & 0xFF);
            pOut[2 * k + 1] = static_cast<BYTE>(v >> 8);
        }
    }
}

} // namespace

bool JpegEncodeBuild(const void* pPixels, int nWidth, int nHeight, UINT nDepth, BYTE nQuality, int nPredictor,
                     BYTE** ppOut, std::size_t* pnOut)
{
    if (FREMORA_JPEG_BITS == 8 && nDepth != 8 && nDepth != 24)
        return false;
    const int components = FREMORA_JPEG_BITS == 8 && nDepth == 24 ? 3 : 1;
    if (FREMORA_JPEG_BITS == 16 && nQuality != 0)
        return false; // this build has only the lossless process
    if (!pPixels || nWidth <= 0 || nHeight <= 0 || nWidth > JPEG_MAX_DIMENSION || nHeight > JPEG_MAX_DIMENSION
        || nQuality > 100 || nPredictor < 1 || nPredictor > 7)
        return false;
    const std::size_t rowSamples = static_cast<std::size_t>(nWidth) * components;
    const BYTE* const pIn = static_cast<const BYTE*>(pPixels);

    EncoderState* const s = static_cast<EncoderState*>(std::calloc(1, sizeof(EncoderState)));
    if (!s)
        return false;
    s->cinfo.err = &s->err.pub;
    InstallErrorManager(&s->err);
    if (setjmp(s->err.jump)) {
        jpeg_destroy_compress(&s->cinfo);
        std::free(s->dest.pBlock);
        std::free(s);
        return false;
    }
    jpeg_create_compress(&s->cinfo);
    s->dest.pub.init_destination = JpegDestInit;
    s->dest.pub.empty_output_buffer = JpegDestEmptyBuffer;
    s->dest.pub.term_destination = JpegDestTerm;
    s->cinfo.dest = &s->dest.pub;

    s->cinfo.image_width = static_cast<JDIMENSION>(nWidth);
    s->cinfo.image_height = static_cast<JDIMENSION>(nHeight);
    s->cinfo.input_components = components;
    s->cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&s->cinfo);
    if (nQuality != 0) {
        jpeg_set_quality(&s->cinfo, nQuality, TRUE);
        if (components == 3) {
            // Two luminance samples to one of each chroma horizontally: the 4:2:2 that the
            // data set's YBR_FULL_422 label promises.
            s->cinfo.comp_info[0].h_samp_factor = 2;
            s->cinfo.comp_info[0].v_samp_factor = 1;
            for (int c = 1; c < 3; ++c)
                s->cinfo.comp_info[c].h_samp_factor = s->cinfo.comp_info[c].v_samp_factor = 1;
        }
        // The standard Huffman tables cover only 8-bit coefficients.
        s->cinfo.optimize_coding = FREMORA_JPEG_BITS == 8 ? FALSE : TRUE;
    } else {
        jpeg_simple_lossless(&s->cinfo, nPredictor, 0);
        // Differences of wide samples outrun the standard tables; fitted tables also code smaller.
        s->cinfo.optimize_coding = TRUE;
    }
    jpeg_start_compress(&s->cinfo, TRUE);
    JSAMPARRAY rows = (*s->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s->cinfo), JPOOL_IMAGE,
                                                    static_cast<JDIMENSION>(rowSamples), 1);
    while (s->cinfo.next_scanline < s->cinfo.image_height) {
        CopyRowIn(pIn + static_cast<std::size_t>(s->cinfo.next_scanline) * rowSamples * kInBytes, rows[0], rowSamples);
        if (jpeg_write_scanlines(&s->cinfo, rows, 1) != 1)
            ERREXIT(&s->cinfo, JERR_CANT_SUSPEND);
    }
    jpeg_finish_compress(&s->cinfo);
    jpeg_destroy_compress(&s->cinfo);
    *ppOut = s->dest.pBlock;
    *pnOut = s->dest.nLength;
    std::free(s);
    return true;
}

bool JpegDecodeBuild(const void* pSource, std::size_t nSourceLength, void* pDest, std::size_t nDestSize, int nDestBytes)
{
    if (!pSource || nSourceLength == 0 || !pDest || (nDestBytes != 1 && nDestBytes != 2))
        return false;
    if (FREMORA_JPEG_BITS != 8 && nDestBytes != 2)
        return false; // samples wider than a byte
    BYTE* const pOut = static_cast<BYTE*>(pDest);

    DecoderState* const s = static_cast<DecoderState*>(std::calloc(1, sizeof(DecoderState)));
    if (!s)
        return false;
    s->cinfo.err = &s->err.pub;
    InstallErrorManager(&s->err);
    if (setjmp(s->err.jump)) {
        jpeg_destroy_decompress(&s->cinfo);
        std::free(s);
        return false;
    }
    jpeg_create_decompress(&s->cinfo);
    s->src.pub.init_source = JpegSrcInit;
    s->src.pub.fill_input_buffer = JpegSrcFillBuffer;
    s->src.pub.skip_input_data = JpegSrcSkipData;
    s->src.pub.resync_to_restart = jpeg_resync_to_restart;
    s->src.pub.term_source = JpegSrcTerm;
    s->src.pub.next_input_byte = static_cast<const JOCTET*>(pSource);
    s->src.pub.bytes_in_buffer = nSourceLength;
    s->cinfo.src = &s->src.pub;

    jpeg_read_header(&s->cinfo, TRUE);
    if (s->cinfo.process == JPROC_LOSSLESS) {
        // Lossless colour reaches the caller exactly as stored, without a colour transform.
        if (s->cinfo.num_components == 3)
            s->cinfo.jpeg_color_space = s->cinfo.out_color_space = JCS_RGB;
    }
    jpeg_calc_output_dimensions(&s->cinfo);
    const std::size_t rowSamples = static_cast<std::size_t>(s->cinfo.output_width)
                                   * static_cast<std::size_t>(s->cinfo.out_color_components);
    const std::uint64_t needed = std::uint64_t{rowSamples} * s->cinfo.output_height * nDestBytes;
    if (rowSamples == 0 || needed > nDestSize)
        ERREXIT(&s->cinfo, JERR_BUFFER_SIZE); // checked before the library allocates for the image
    jpeg_start_decompress(&s->cinfo);
    JSAMPARRAY rows = (*s->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s->cinfo), JPOOL_IMAGE,
                                                    static_cast<JDIMENSION>(rowSamples), 1);
    while (s->cinfo.output_scanline < s->cinfo.output_height) {
        // Once a scan has run out there is no frame: stop instead of decoding made-up rows.
        if (s->err.bDataMissing)
            ERREXIT(&s->cinfo, JERR_INPUT_EOF);
        const std::size_t row = s->cinfo.output_scanline;
        if (jpeg_read_scanlines(&s->cinfo, rows, 1) != 1)
            ERREXIT(&s->cinfo, JERR_CANT_SUSPEND);
        CopyRowOut(rows[0], pOut + row * rowSamples * nDestBytes, rowSamples, nDestBytes);
    }
    jpeg_finish_decompress(&s->cinfo);
    jpeg_destroy_decompress(&s->cinfo);
    // Samples the stream did not hold are no image: a frame cut short gives no frame.
    const bool complete = !s->err.bDataMissing;
    std::free(s);
    return complete;
}
