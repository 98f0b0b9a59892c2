// The codec families of encapsulated pixel data: one table row each, free functions of one
// shape, and the decoding and encoding steps every family shares. Which family a data set
// decodes and encodes with comes from the transfer-syntax rows (dicom/TransferSyntax.cpp). A
// new family adds its value and syntax rows there, a row and its four functions here; its codec
// adapter stays in a file of its own.
#include "pixel/file/CDicomFile.h"

#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "pixel/image/ImageBlock.h"
#include "pixel/codec/Jpeg2000Codec.h"
#include "pixel/codec/JpegCodec.h"
#include "pixel/codec/JpegLsCodec.h"
#include "pixel/image/MCImage.h"
#include "pixel/codec/RleCodec.h"
#include "platform/ParallelFor.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

using namespace dicomtag;

namespace {

using Layout = CDicomFile::EncodedLayout;
using FrameKind = CDicomFile::FrameKind;

constexpr const char* kJpegLosslessSyntax = TransferSyntaxUID("JPEGLosslessSV1");

// The pixel-module values an encoder's layout changes, read from the data set and written to
// the layout as they change, so that each later rule sees the values before it.
struct ModuleValues
{
    Layout& layout;
    int nSamples;
    int nBitsAllocated;
    int nBitsStored;

    ModuleValues(const CDicomFile& file, Layout& l)
        : layout(l), nSamples(file.m_nSamplesPerPixel), nBitsAllocated(file.m_nBitsAllocated),
          nBitsStored(file.m_nBitsStored)
    {}
    void Samples(int n) { nSamples = layout.nSamplesPerPixel = n; }
    void BitsAllocated(int n) { nBitsAllocated = layout.nBitsAllocated = n; }
    void BitsStored(int n) { nBitsStored = layout.nBitsStored = n; }
    void Bits(int nAllocated, int nStored, int nHigh)
    {
        BitsAllocated(nAllocated);
        BitsStored(nStored);
        layout.nHighBit = nHigh;
    }
    // Samples per pixel as they stand when the data set has no such element yet.
    void SamplesWhenMissing(const CDicomFile& file)
    {
        if (layout.nSamplesPerPixel < 0 && !file.FindTag(kSamplesPerPixel))
            Samples(std::max(nSamples, 1));
    }
    // A palette image is coded as three samples; gray without a photometric element is
    // labelled MONOCHROME2. True when the frames stay gray (at most two samples).
    bool StaysGray(const CDicomFile& file, bool bPalette)
    {
        if (nSamples <= 1 && bPalette)
            Samples(3);
        SamplesWhenMissing(file);
        if (nSamples > 2)
            return false;
        if (!file.FindTag(kPhotometricInterpretation))
            layout.pszPhotometric = "MONOCHROME2 ";
        return true;
    }
    // What the JPEG processes keep of gray depths: 12 bits allocated widen to 16, 13 to 15
    // bits stored to 16, and 10 bits stored become 12 for lossy coding, 16 for lossless.
    void JpegGrayDepths(int nQuality)
    {
        if (nBitsAllocated > 8 && nBitsAllocated < 16)
            BitsAllocated(16);
        if (nBitsStored > 12 && nBitsStored < 16)
            BitsStored(16);
        if (nBitsStored == 10) {
            BitsStored(nQuality != 0 ? 12 : 16);
            layout.nHighBit = nQuality != 0 ? 11 : 15;
        }
    }
    // Frames to code: the images given, the frame count following them when they differ.
    void CountFromImages(const CDicomFile& file, std::size_t nImages)
    {
        layout.nCount = file.m_nFrames;
        if (nImages != file.m_nFrames) {
            layout.nCount = static_cast<UINT>(nImages);
            layout.nFrames = static_cast<std::int64_t>(layout.nCount);
        }
    }
};

bool IsGray(const CDicomFile& file)
{
    return file.IsMonochrome1() || file.IsMonochrome2() || file.IsPaletteColor();
}

// ---- JPEG (lossy and lossless processes) ----

// The stream must describe the data set's image (sides, components), since a frame of another
// shape would be read as the wrong pixels; samples land as wide as Bits Allocated says.
bool DecodeJpegFamily(std::span<const BYTE> stream, const FrameGeometry& g, bool, BYTE* pFrame, CodedImage* pCoded)
{
    JpegStreamInfo info;
    if (!ReadJpegStreamInfo(stream.data(), stream.size(), &info))
        return false;
    if (g.nBitsAllocated != 8 && g.nBitsAllocated != 16)
        return false;
    // Samples wider than the frame's would not fit them: another image, as another size is.
    const bool bComponentsMatch = info.nComponents == g.nSamples || (g.bColourRoom && info.nComponents == 3);
    if (info.nWidth != g.nColumns || info.nHeight != g.nRows || !bComponentsMatch
        || info.nPrecision > g.nBitsAllocated) {
        *pCoded = {info.nWidth, info.nHeight, info.nComponents, info.nPrecision, true};
        return false;
    }
    return JpegDecodeMemory(stream.data(), stream.size(), g.nBitsAllocated, pFrame,
                            static_cast<std::size_t>(g.nFrameBytes));
}

// More than 12 bits stored become lossless 16-bit with its transfer syntax; colour three 8-bit
// samples, interleaved, RGB when lossless and YBR_FULL_422 when lossy; 9 to 12 bits under the
// baseline syntax move to the extended one.
bool LayoutJpegFamily(const CDicomFile& file, std::size_t nImages, int nQuality, Layout* pLayout)
{
    Layout& l = *pLayout;
    ModuleValues v(file, l);
    const bool bPalette = file.IsPaletteColor();
    bool bLossless = file.IsJPEGLossless();
    l.bOW = v.nBitsAllocated > 8 && !bPalette;
    if (v.nBitsStored > 12 && !bPalette) {
        // Lossy coding has no samples above 12 bits.
        l.pszTransferSyntax = kJpegLosslessSyntax;
        bLossless = true;
        nQuality = 0;
    }
    if (!v.StaysGray(file, bPalette)) {
        // Colour is coded from three 8-bit samples; a fourth (alpha or black) has no JPEG form.
        if (v.nSamples > 3)
            v.Samples(3);
        l.nPlanar = 0;
        l.pszPhotometric = bLossless ? "RGB " : "YBR_FULL_422";
        v.Bits(8, 8, 7);
    }
    v.JpegGrayDepths(nQuality);
    // A baseline stream holds 8-bit samples only: 9 to 12 bits are coded as an extended
    // process stream, and the data set must say so or readers refuse the precision.
    if (!bPalette && !l.pszTransferSyntax && v.nBitsStored > 8 && v.nBitsStored <= 12
        && file.TransferSyntaxIs(TransferSyntaxUID("JPEGBaseline8Bit")))
        l.pszTransferSyntax = TransferSyntaxUID("JPEGExtended12Bit");
    v.CountFromImages(file, nImages);

    const int samples = std::max(v.nSamples, 1);
    const int depth = static_cast<BYTE>((v.nBitsStored > 12 ? 16 : v.nBitsStored) * samples);
    l.kind = samples >= 3 ? FrameKind::RGB : FrameKind::Monochrome;
    // The coder reads the converted image as rows of this many bits a pixel; any other image
    // depth means it would read another layout, so the frame fails instead.
    l.nImageBits = depth == 24 ? 24 : depth == 8 ? 8 : 16;
    l.nCodecBits = depth;
    l.nQuality = nQuality;
    l.bCodable = file.m_nRows <= INT_MAX && file.m_nColumns <= INT_MAX;
    return true;
}

bool EncodeJpegFamily(const BYTE* pNative, std::size_t, const FrameGeometry& g, const Layout& l, BYTE** ppStream,
                      std::size_t* pnLength)
{
    return JpegEncodeMemory(pNative, static_cast<int>(g.nColumns), static_cast<int>(g.nRows),
                            static_cast<UINT>(l.nCodecBits), static_cast<BYTE>(l.nQuality), ppStream, pnLength);
}

// ---- JPEG-LS ----

bool DecodeJpegLsFamily(std::span<const BYTE> stream, const FrameGeometry& g, bool, BYTE* pFrame, CodedImage* pCoded)
{
    // Only 8- or 16-bit samples have a JPEG-LS frame here.
    if (g.nBitsAllocated != 8 && g.nBitsAllocated != 16)
        return false;
    JpegLsFrameShape shape;
    shape.nWidth = g.nColumns;
    shape.nHeight = g.nRows;
    shape.nComponents = g.nSamples;
    shape.nBytesPerSample = g.nBytesPerSample;
    return DecodeJpegLsFrame(stream.data(), stream.size(), shape, pFrame, static_cast<std::size_t>(g.nFrameBytes),
                             pCoded);
}

// Colour as 8-bit RGB, gray in 8 or 16 bits; for 10 bits stored a lossy quality gives 12.
bool LayoutJpegLsFamily(const CDicomFile& file, std::size_t nImages, int nQuality, Layout* pLayout)
{
    Layout& l = *pLayout;
    ModuleValues v(file, l);
    const bool bPalette = file.IsPaletteColor();
    l.bOW = v.nBitsAllocated > 8 && !bPalette;
    if (!v.StaysGray(file, bPalette)) {
        l.nPlanar = 0;
        l.pszPhotometric = "RGB ";
        v.Bits(8, 8, 7);
    }
    v.JpegGrayDepths(nQuality);
    v.CountFromImages(file, nImages);

    const int samples = std::max(v.nSamples, 1);
    l.kind = samples >= 3 ? FrameKind::RGB : FrameKind::Monochrome;
    l.nQuality = nQuality;
    // Only what a JPEG-LS frame holds here: one 8- or 16-bit gray sample, or 8-bit RGB.
    l.bCodable = l.nCount != 0 && (samples == 1 || samples == 3) && (v.nBitsAllocated == 8 || v.nBitsAllocated == 16);
    return true;
}

bool EncodeJpegLsFamily(const BYTE* pNative, std::size_t nBytes, const FrameGeometry& g, const Layout&, BYTE** ppStream,
                        std::size_t* pnLength)
{
    JpegLsParameters params;
    params.nWidth = static_cast<int>(g.nColumns);
    params.nHeight = static_cast<int>(g.nRows);
    params.nBitsPerSample = g.nBitsAllocated;
    params.nComponents = g.nSamples;
    params.nInterleaveMode = g.nSamples == 1 ? 0 : 2;
    return EncodeJpegLsFrame(pNative, nBytes, params, ppStream, pnLength);
}

// ---- JPEG 2000 ----

// A fragment that starts a codestream (SOC, SIZ) or a JP2 file (its signature box).
bool IsJpeg2000FrameStart(std::span<const BYTE> fragment)
{
    static constexpr BYTE kCodestream[4] = {0xFF, 0x4F, 0xFF, 0x51};
    static constexpr BYTE kJp2[8] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};
    return (fragment.size() >= 4 && std::memcmp(fragment.data(), kCodestream, 4) == 0)
           || (fragment.size() >= 8 && std::memcmp(fragment.data(), kJp2, 8) == 0);
}

// One gray sample of 8 or 16 bits, or three 8-bit colour samples, nothing else. Only a lone
// frame is decoded with the library's own threads; several run in parallel already.
bool DecodeJpeg2000Family(std::span<const BYTE> stream, const FrameGeometry& g, bool bLoneFrame, BYTE* pFrame,
                          CodedImage* pCoded)
{
    const bool bLayout = g.nSamples == 1 ? g.nBitsAllocated == 8 || g.nBitsAllocated == 16
                                         : g.nSamples == 3 && g.nBitsAllocated == 8;
    if (!bLayout)
        return false;
    Jpeg2000FrameShape shape;
    shape.nWidth = g.nColumns;
    shape.nHeight = g.nRows;
    shape.nComponents = g.nSamples;
    shape.nBytesPerSample = g.nBytesPerSample;
    return DecodeJpeg2000Frame(stream.data(), stream.size(), shape, pFrame, static_cast<std::size_t>(g.nFrameBytes),
                               bLoneFrame, pCoded);
}

// 8-bit gray stays one gray component; an 8-bit one-sample set of any other kind (palette
// colour) becomes colour, labelled with the component transform the coder applies.
bool LayoutJpeg2000Family(const CDicomFile& file, std::size_t, int nQuality, Layout* pLayout)
{
    Layout& l = *pLayout;
    ModuleValues v(file, l);
    const bool bLossless = file.IsJPEG2000Lossless();
    l.bOW = v.nBitsAllocated > 8 && !file.IsPaletteColor();
    if (v.nSamples <= 1 && v.nBitsAllocated == 8 && !(file.IsMonochrome1() || file.IsMonochrome2()))
        v.Samples(3);
    v.SamplesWhenMissing(file);
    if (v.nBitsAllocated == 12 || v.nBitsStored == 10)
        v.Bits(16, 16, 15);
    if (v.nSamples >= 3) {
        l.nPlanar = 0;
        l.pszPhotometric = bLossless ? "YBR_RCT" : "YBR_ICT ";
        v.Bits(8, 8, 7);
    } else if (!file.FindTag(kPhotometricInterpretation)) {
        l.pszPhotometric = "MONOCHROME2 ";
    }
    l.nCount = file.m_nFrames;

    const int samples = std::max(v.nSamples, 1);
    l.kind = samples >= 3 ? FrameKind::RGB : FrameKind::Monochrome;
    l.nCodecBits = samples == 3 ? 8 : v.nBitsAllocated;
    l.bSigned = samples == 1 && file.m_nPixelRepresentation > 0;
    l.bReversible = bLossless;
    l.nQuality = nQuality;
    l.bCodable = l.nCount != 0 && (samples == 1 || samples == 3)
                 && !(samples == 1 && v.nBitsAllocated != 8 && v.nBitsAllocated != 16);
    return true;
}

// nQuality 100 and above codes without rate, below it at the compression ratio 100 - nQuality.
bool EncodeJpeg2000Family(const BYTE* pNative, std::size_t nBytes, const FrameGeometry& g, const Layout& l,
                          BYTE** ppStream, std::size_t* pnLength)
{
    Jpeg2000Parameters params;
    params.nWidth = g.nColumns;
    params.nHeight = g.nRows;
    params.nComponents = g.nSamples;
    params.nPrecision = l.nCodecBits;
    params.bSigned = l.bSigned;
    params.bReversible = l.bReversible;
    params.fRate = l.nQuality >= 100 ? 0.0f : static_cast<float>(100 - l.nQuality);
    return EncodeJpeg2000Frame(pNative, nBytes, params, ppStream, pnLength);
}

// ---- RLE Lossless ----

bool DecodeRleFamily(std::span<const BYTE> stream, const FrameGeometry& g, bool, BYTE* pFrame, CodedImage*)
{
    RleFrameShape shape;
    shape.nBitsAllocated = g.nBitsAllocated;
    shape.nSamples = g.nSamples;
    shape.nPlanar = g.nPlanar;
    shape.nPixels = g.nPixels;
    shape.nFrameSize = g.nFrameBytes;
    shape.nColumns = g.nColumns;
    return DecodeRleFrame(stream.data(), stream.size(), shape, pFrame);
}

// Only layouts whose segments this codec writes and reads back: one 8- or 16-bit gray or index
// sample, or three 8-bit colour samples. Colour is stored as planar RGB whatever the source
// held: writing it back as YBR would round every sample once more on each save.
bool LayoutRleFamily(const CDicomFile& file, std::size_t, int, Layout* pLayout)
{
    Layout& l = *pLayout;
    const int samples = std::max<int>(file.m_nSamplesPerPixel, 1);
    const int bits = file.m_nBitsAllocated;
    if (samples == 1 ? !IsGray(file) || (bits != 8 && bits != 16) : samples != 3 || bits != 8)
        return false;
    if (file.m_nFrames == 0)
        return false;
    l.bOW = bits > 8;
    if (samples == 3) {
        l.nPlanar = 1;
        l.pszPhotometric = "RGB ";
    }
    l.kind = samples == 3 ? FrameKind::RGB : file.IsPaletteColor() ? FrameKind::Palette : FrameKind::Monochrome;
    l.bPaletteTables = l.kind == FrameKind::Palette;
    l.nCount = file.m_nFrames;
    l.bCodable = true;
    return true;
}

bool EncodeRleFamily(const BYTE* pNative, std::size_t, const FrameGeometry& g, const Layout&, BYTE** ppStream,
                     std::size_t* pnLength)
{
    *ppStream = EncodeRleFrameBlock(pNative, g.nColumns, g.nRows, g.nSamples, g.nBytesPerSample,
                                    g.nSamples > 1 && g.nPlanar == 1, pnLength);
    return *ppStream != nullptr;
}

// Why a stream that codes another image than the frame was refused, naming both: sides as
// width x height, then components and bits a sample.
QString CodedImageRefusal(const CodedImage& coded, const FrameGeometry& g)
{
    const auto samples = [](int n, const char* pszOne, const char* pszMany) {
        return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? pszOne : pszMany));
    };
    return QStringLiteral("the coded image is %1 x %2 with %3 of %4 bits, the data set says %5 x %6 with %7 of %8 bits")
        .arg(coded.nWidth)
        .arg(coded.nHeight)
        .arg(samples(coded.nComponents, "component", "components"))
        .arg(coded.nPrecision)
        .arg(g.nColumns)
        .arg(g.nRows)
        .arg(samples(g.nSamples, "sample", "samples"))
        .arg(g.nBitsAllocated);
}

// A new zero-filled frame of the geometry decoded from one frame's fragments; null when the
// frame does not decode completely. *pRefusal says why when the codec's header described
// another image; it stays as it was otherwise.
BYTE* DecodeFrameBlock(const CDicomFile::CodecEntry& codec, const FrameFragments& fragments, const FrameGeometry& g,
                       bool bLoneFrame, QString* pRefusal)
{
    std::vector<BYTE> joined;
    const std::span<const BYTE> stream = JoinFrameFragments(fragments, &joined);
    if (stream.empty())
        return nullptr;
    CMallocPtr<BYTE> frame(static_cast<BYTE*>(std::calloc(static_cast<std::size_t>(g.nFrameBytes), 1)));
    if (!frame)
        return nullptr;
    CodedImage coded;
    if (!codec.decode(stream, g, bLoneFrame, frame.get(), &coded)) {
        if (coded.bMismatch)
            *pRefusal = CodedImageRefusal(coded, g);
        return nullptr;
    }
    return frame.release();
}

} // namespace

// The lossless syntax of a family passes its fixed quality, the lossy one the data set's.
const CDicomFile::CodecEntry CDicomFile::kCodecs[] = {
    {CodecFamily::Jpeg, 0, &IsJpegFrameStart, &DecodeJpegFamily, &LayoutJpegFamily, &EncodeJpegFamily},
    {CodecFamily::JpegLs, 0, &IsJpegFrameStart, &DecodeJpegLsFamily, &LayoutJpegLsFamily, &EncodeJpegLsFamily},
    {CodecFamily::Jpeg2000, 100, &IsJpeg2000FrameStart, &DecodeJpeg2000Family, &LayoutJpeg2000Family,
     &EncodeJpeg2000Family},
    // Every item begins a frame unless the offset table or a single frame says otherwise.
    {CodecFamily::Rle, 0, nullptr, &DecodeRleFamily, &LayoutRleFamily, &EncodeRleFamily},
};

const CDicomFile::CodecEntry* CDicomFile::FindCodec(CodecFamily family)
{
    for (const CodecEntry& codec : kCodecs)
        if (codec.family == family)
            return &codec;
    return nullptr;
}

CDicomFile::CodecFamily CDicomFile::DecodingFamily() const
{
    return CodecFamilyOfCompression(m_szCompression);
}

CDicomFile::CodecFamily CDicomFile::EncodingFamily(bool* pbLossy) const
{
    const TransferSyntaxRow* pRow = PixelSyntaxRow();
    const CodecFamily family = pRow ? pRow->family : CodecFamily::None;
    if (pbLossy)
        *pbLossy = family != CodecFamily::None && pRow->bLossy;
    return family;
}

const CDicomFile::EncodeTarget* CDicomFile::FindEncodeTarget() const
{
    return FindCodec(EncodingFamily());
}

int CDicomFile::QualityFor(const EncodeTarget& target) const
{
    bool bLossy = false;
    EncodingFamily(&bLossy);
    return bLossy ? m_nQuality : target.nLosslessQuality;
}

FrameGeometry CDicomFile::CodecGeometry() const
{
    // A lone sample that is not gray leaves room for three: the stream may hold colour.
    return GetFrameGeometry(m_nSamplesPerPixel <= 1 && !IsGray(*this));
}

bool CDicomFile::DecodeFrameGroups(const CodecEntry& codec)
{
    const FrameGeometry g = CodecGeometry();
    CDicomTag7FE0* pPixelData = FindPixelData();
    std::vector<FrameFragments> frames;
    if (!g.FitsFrameBuffer() || !pPixelData || !GroupFrameFragments(pPixelData, m_nFrames, codec.isFrameStart, &frames))
        return false;
    std::vector<BYTE*> buffers;
    try {
        buffers.assign(frames.size(), nullptr);
        pPixelData->FreeFrames();
        pPixelData->m_arrFrames.reserve(frames.size());
        pPixelData->m_arrFrameSizes.reserve(frames.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::vector<QString> refusals;
    try {
        refusals.resize(frames.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    const bool bLoneFrame = m_nFrames == 1;
    const auto decode = [&](std::size_t i) {
        buffers[i] = DecodeFrameBlock(codec, frames[i], g, bLoneFrame, &refusals[i]);
    };
    if (frames.size() == 1)
        decode(0);
    else
        parallel_for(std::size_t{0}, frames.size(), decode);

    // Frame i stays entry i: a frame that does not decode is a null entry, never black pixels,
    // and the frames after it keep their numbers. The count is what the fragments hold, so a
    // data set announcing more frames than it carries shows the ones it has.
    for (BYTE* pBuffer : buffers)
        pPixelData->AddFrame(pBuffer, pBuffer ? static_cast<int>(g.nFrameBytes) : 0);
    m_nFrames = static_cast<std::uint32_t>(frames.size());
    m_arrFrameRefusals = std::move(refusals);
    return true;
}

bool CDicomFile::DecodeFrameOf(const CodecEntry& codec, UINT nIndex, BYTE** ppBuffer, std::uint64_t* pnSize)
{
    *ppBuffer = nullptr;
    const FrameGeometry g = CodecGeometry();
    *pnSize = g.nFrameBytes;
    const CDicomTag7FE0* pPixelData = FindPixelData();
    std::vector<FrameFragments> frames;
    if (!g.FitsFrameBuffer() || !pPixelData || !GroupFrameFragments(pPixelData, m_nFrames, codec.isFrameStart, &frames)
        || nIndex >= frames.size())
        return false;
    QString refusal;
    *ppBuffer = DecodeFrameBlock(codec, frames[nIndex], g, m_nFrames == 1, &refusal);
    if (!refusal.isEmpty()) {
        try {
            if (m_arrFrameRefusals.size() < frames.size())
                m_arrFrameRefusals.resize(frames.size());
            m_arrFrameRefusals[nIndex] = refusal;
        } catch (const std::bad_alloc&) {
            // Unreadable still, without the reason.
        }
    }
    return *ppBuffer != nullptr;
}

BYTE* CDicomFile::DecodeGroupedFrame(UINT nIndex, QString* pRefusal) const
{
    const FrameGeometry g = CodecGeometry();
    if (!m_pFrameCodec || nIndex >= m_arrFrameGroups.size() || !g.FitsFrameBuffer())
        return nullptr;
    return DecodeFrameBlock(*m_pFrameCodec, m_arrFrameGroups[nIndex], g, m_nFrames == 1, pRefusal);
}

void CDicomFile::ApplyLayout(const EncodedLayout& layout)
{
    const auto text = [this](DicomTagKey key, const char* pszText) {
        CDicomTag tag(key);
        tag.SetValue(pszText, static_cast<DWORD>(std::strlen(pszText)));
        tag.PadToEven();
        SetTag(&tag);
    };
    const auto us = [this](DicomTagKey key, int nValue) {
        if (nValue < 0)
            return;
        const BYTE bytes[2] = {static_cast<BYTE>(nValue & 0xFF), static_cast<BYTE>((nValue >> 8) & 0xFF)};
        CDicomTag tag(key, 2, bytes);
        tag.SetVR(QStringLiteral("US"));
        SetTag(&tag);
    };
    if (layout.pszTransferSyntax)
        text(kTransferSyntaxUID, layout.pszTransferSyntax);
    us(kSamplesPerPixel, layout.nSamplesPerPixel);
    if (layout.nPlanar >= 0)
        SetPlanarConfiguration(static_cast<WORD>(layout.nPlanar));
    if (layout.pszPhotometric)
        text(kPhotometricInterpretation, layout.pszPhotometric);
    us(kBitsAllocated, layout.nBitsAllocated);
    us(kBitsStored, layout.nBitsStored);
    us(kHighBit, layout.nHighBit);
    if (layout.nFrames >= 0)
        SetNumberOfFrames(static_cast<UINT>(layout.nFrames));
}

CDicomTag7FE0* CDicomFile::EncodeFamily(CodecFamily family, std::vector<MCImage*>& arrFrames, int nQuality)
{
    const CodecEntry* pCodec = FindCodec(family);
    EncodedLayout layout;
    if (!pCodec || !pCodec->layout(*this, arrFrames.size(), nQuality, &layout))
        return nullptr;
    std::unique_ptr<CDicomTag7FE0> pixels(new (std::nothrow) CDicomTag7FE0);
    if (!pixels)
        return nullptr;
    pixels->m_Data.m_dwLength = kUndefinedLength;
    if (layout.bOW)
        pixels->SetVR(QStringLiteral("OW"));
    // The data set describes what is coded, also when the coding then fails.
    ApplyLayout(layout);
    std::unique_ptr<MCImage> first;
    if (!layout.bCodable || !EncodeFrameItems(pixels.get(), arrFrames, layout, *pCodec, &first))
        return nullptr;
    if (layout.bPaletteTables && !WritePaletteLut(first.get()))
        return nullptr;
    return pixels.release();
}

// ---- The member functions of each family ----

bool CDicomFile::DecodeJpegFragments()
{
    return DecodeFrameGroups(*FindCodec(CodecFamily::Jpeg));
}
bool CDicomFile::DecodeJpegLsFragments()
{
    return DecodeFrameGroups(*FindCodec(CodecFamily::JpegLs));
}
bool CDicomFile::DecodeJpeg2000Fragments()
{
    return DecodeFrameGroups(*FindCodec(CodecFamily::Jpeg2000));
}
bool CDicomFile::DecodeRleFrames()
{
    return DecodeFrameGroups(*FindCodec(CodecFamily::Rle));
}

bool CDicomFile::DecodeJpegFrameData(UINT nIndex, BYTE** ppBuffer, std::uint64_t* pnSize)
{
    return DecodeFrameOf(*FindCodec(CodecFamily::Jpeg), nIndex, ppBuffer, pnSize);
}

bool CDicomFile::DecodeJpegLsFrameData(UINT nIndex, BYTE** ppBuffer, std::uint64_t* pnSize)
{
    return DecodeFrameOf(*FindCodec(CodecFamily::JpegLs), nIndex, ppBuffer, pnSize);
}

bool CDicomFile::DecodeJpeg2000Fragment(UINT nIndex, BYTE** ppBuffer, std::uint64_t* pnSize)
{
    return DecodeFrameOf(*FindCodec(CodecFamily::Jpeg2000), nIndex, ppBuffer, pnSize);
}

bool CDicomFile::DecodeRleFrameData(UINT nIndex, BYTE** ppBuffer, std::uint64_t* pnSize)
{
    return DecodeFrameOf(*FindCodec(CodecFamily::Rle), nIndex, ppBuffer, pnSize);
}

CDicomTag7FE0* CDicomFile::EncodeJpeg(std::vector<MCImage*>& arrFrames, BYTE nQuality)
{
    return EncodeFamily(CodecFamily::Jpeg, arrFrames, nQuality);
}

CDicomTag7FE0* CDicomFile::EncodeJpegLs(std::vector<MCImage*>& arrFrames, BYTE nQuality)
{
    return EncodeFamily(CodecFamily::JpegLs, arrFrames, nQuality);
}

CDicomTag7FE0* CDicomFile::EncodeJpeg2000(std::vector<MCImage*>& arrFrames, BYTE nQuality)
{
    return EncodeFamily(CodecFamily::Jpeg2000, arrFrames, nQuality);
}

CDicomTag7FE0* CDicomFile::EncodeRle(std::vector<MCImage*>& arrFrames)
{
    return EncodeFamily(CodecFamily::Rle, arrFrames, 0);
}
