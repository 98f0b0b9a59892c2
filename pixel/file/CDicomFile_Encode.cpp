// Pixel data encoding: the transfer-syntax dispatch, the uncompressed encoders, palette
// tables and the frame count.
#include "pixel/file/CDicomFile.h"

#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "pixel/image/ImageBlock.h"
#include "pixel/image/MCImage.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace dicomtag;

namespace {

// Makes a planar 24-bit image interleaved; the colour converters read interleaved pixels.
bool Interleave(MCImage& image)
{
    const MCIMAGEHEADER* h = image.Header();
    if (h->Bits() != 24 || h->Planar() == 0)
        return true;
    return image.SetPlanar(false) != 0;
}

// The image's pixels when the block really holds nBytes of them.
const BYTE* PixelsOf(const MCImage& image, std::uint64_t nBytes)
{
    const MCIMAGEHEADER* h = image.Header();
    if (!h || ImagePixelOffset(*h) + nBytes > image.m_nSize)
        return nullptr;
    return h->Pixels();
}

/// A 16-bit gray image as an 8-bit one whose bytes are its samples limited to -128 .. 127 in
/// two's complement (unsigned samples limited to 0 .. 127), for signed 8-bit pixel data.
bool NarrowToSigned8(MCImage& image)
{
    const MCIMAGEHEADER* h = image.Header();
    const std::size_t n = std::size_t{h->Width()} * h->Height();
    const BYTE* p = PixelsOf(image, 2 * n);
    if (!p)
        return false;
    const bool bSigned = h->Signed() != 0;
    MCImage narrow(nullptr, h->Width(), h->Height(), 8, 0, 0, 255, 128, 256);
    if (!narrow.m_pData || narrow.Header()->PixelBytes() != n)
        return false;
    BYTE* out = narrow.Header()->Pixels();
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint16_t raw = LoadU16(p + 2 * k);
        const int v = bSigned ? int{static_cast<std::int16_t>(raw)} : int{raw};
        out[k] = static_cast<BYTE>(static_cast<std::int8_t>(std::clamp(v, -128, 127)));
    }
    image = narrow;
    return image.m_pData != nullptr;
}

// The text of a Transfer Syntax UID element without blanks and trailing NULs.
QString SyntaxText(const CDicomTag& tag)
{
    QString value = tag.GetValueText();
    while (!value.isEmpty() && (value.back() == QLatin1Char('\0') || value.back() == QLatin1Char(' ')))
        value.chop(1);
    return value.trimmed();
}

} // namespace

bool CDicomFile::TransferSyntaxIs(const char* pszUID) const
{
    const CDicomTag* pTag = FindTag(kTransferSyntaxUID);
    return pTag && SyntaxText(*pTag) == QLatin1String(pszUID);
}

bool CDicomFile::CanWriteTransferSyntax() const
{
    // What the writer and the encoders really produce; any other label would promise
    // a coding the file does not have.
    const CDicomTag* pTag = FindTag(kTransferSyntaxUID);
    if (!pTag)
        return true;
    const TransferSyntaxRow* pRow = FindTransferSyntax(SyntaxText(*pTag));
    return pRow && pRow->bWritable;
}

bool CDicomFile::EncodePixelData(std::vector<MCImage*>& arrFrames)
{
    if (arrFrames.empty() || !CanWriteTransferSyntax())
        return false;

    std::unique_ptr<CDicomTag7FE0> pixels;
    // A syntax with a codec family is encoded by it; every other writable one is native.
    if (const EncodeTarget* pTarget = FindEncodeTarget()) {
        pixels.reset(EncodeFamily(pTarget->family, arrFrames, static_cast<BYTE>(QualityFor(*pTarget))));
        if (!pixels)
            return false;
    } else {
        const int samples = std::max<int>(m_nSamplesPerPixel, 1);
        const char* pszPhotometric = nullptr;
        if (samples <= 2)
            pszPhotometric = IsPaletteColor() ? "PALETTE COLOR " : IsMonochrome1() ? "MONOCHROME1 " : "MONOCHROME2 ";
        else if (samples == 3)
            pszPhotometric = "RGB ";
        else if (samples == 4)
            pszPhotometric = "ARGB";
        if (!pszPhotometric)
            return false; // no photometric interpretation holds more samples
        CDicomTag photometric(kPhotometricInterpretation);
        if (!photometric.SetValue(pszPhotometric, static_cast<DWORD>(std::strlen(pszPhotometric))))
            return false;
        photometric.PadToEven();
        if (!SetTag(&photometric))
            return false;

        pixels.reset(new (std::nothrow) CDicomTag7FE0);
        if (!pixels)
            return false;
        bool ok = false;
        if (IsRGB())
            ok = EncodeNativeRGB(arrFrames, pixels.get());
        else if (IsARGB())
            ok = EncodeNativeARGB(arrFrames, pixels.get());
        else if (IsMonochrome1() || IsMonochrome2())
            ok = EncodeNativeMonochrome(arrFrames, pixels.get());
        else if (IsPaletteColor())
            ok = EncodeNativePalette(arrFrames, pixels.get());
        if (!ok)
            return false;
        // Native pixel data always goes out as OW, 8-bit data included.
        pixels->SetVR(QStringLiteral("OW"));
        std::uint64_t total = 0;
        for (int size : pixels->m_arrFrameSizes)
            total += static_cast<std::uint64_t>(size);
        // The length the writer will use: the frames, padded to even; the element itself
        // holds no bytes.
        pixels->m_Data.m_wLength = 0;
        pixels->m_Data.m_dwLength = static_cast<DWORD>(total + total % 2);
    }
    if (!pixels->m_arrChildren.empty())
        NoteLossyCompression(*pixels);
    pixels->PadToEven();
    if (!PutTag(pixels.get()))
        return false;
    pixels.release(); // the data set's now
    return true;
}

void CDicomFile::NoteLossyCompression(const CDicomTag7FE0& pixels)
{
    const char* pszMethod = nullptr;
    if (IsJPEGLossy() && m_nQuality != 0)
        pszMethod = "ISO_10918_1";
    else if (IsJPEG2000Lossy())
        pszMethod = "ISO_15444_1";
    if (!pszMethod)
        return;
    std::uint64_t coded = 0;
    for (std::size_t i = 1; i < pixels.m_arrChildren.size(); ++i)
        if (const CDicomTag* pItem = pixels.m_arrChildren[i])
            coded += pItem->m_Data.LengthInUse();
    const std::uint64_t native = std::uint64_t{m_nRows} * m_nColumns * std::max<std::uint64_t>(m_nSamplesPerPixel, 1)
                                 * m_nBitsAllocated / 8 * m_nFrames;
    if (coded == 0 || native == 0)
        return;
    char ratio[32];
    const auto written = std::to_chars(ratio, ratio + sizeof ratio, static_cast<double>(native) / coded,
                                       std::chars_format::fixed, 2);
    if (written.ec != std::errc{} || written.ptr - ratio > 16)
        return;
    // Data already compressed lossily keeps its history: each step adds its ratio and method.
    const auto text = [this](DicomTagKey key) {
        const CDicomTag* pTag = FindTag(key);
        return pTag ? pTag->GetValueText().trimmed().toStdString() : std::string();
    };
    const bool bBefore = text(kLossyImageCompression) == "01";
    const auto set = [this](DicomTagKey key, const std::string& value) {
        CDicomTag tag(key);
        if (!tag.SetValue(value.data(), static_cast<DWORD>(value.size())))
            return;
        tag.PadToEven();
        SetTag(&tag);
    };
    const auto joined = [&](DicomTagKey key, const std::string& value) {
        const std::string before = bBefore ? text(key) : std::string();
        return before.empty() ? value : before + "\\" + value;
    };
    // The methods correspond to the ratios value for value: a history whose counts differ
    // (a ratio without its method, as some writers leave it) keeps its methods as they are
    // rather than pair the new method with an older ratio.
    const auto count = [](const std::string& values) {
        return values.empty() ? std::size_t{0} : std::size_t(std::count(values.begin(), values.end(), '\\')) + 1;
    };
    const bool bAligned = !bBefore
                          || count(text(kLossyImageCompressionRatio)) == count(text(kLossyImageCompressionMethod));
    const std::string ratios = joined(kLossyImageCompressionRatio, std::string(ratio, written.ptr));
    set(kLossyImageCompression, "01");
    set(kLossyImageCompressionRatio, ratios);
    if (bAligned)
        set(kLossyImageCompressionMethod, joined(kLossyImageCompressionMethod, pszMethod));
}

std::uint64_t CDicomFile::EncodedFrameBytes(FrameKind kind) const
{
    const FrameGeometry g = GetFrameGeometry();
    unsigned __int128 bytes = g.nPixels;
    switch (kind) {
    case FrameKind::RGB:
    case FrameKind::YBRFull: bytes *= 3; break;
    case FrameKind::ARGB: bytes *= 4; break;
    case FrameKind::Monochrome: bytes = bytes * g.nBitsAllocated / 8; break;
    case FrameKind::Palette: bytes = g.nFrameBytes; break;
    }
    return bytes > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
}

MCImage* CDicomFile::WorkingFrame(std::vector<MCImage*>& arrFrames, UINT nIndex, FrameKind kind)
{
    // A null entry borrows the file object's own frame; the list itself is never changed.
    const MCImage* pSource = nIndex < arrFrames.size() ? arrFrames[nIndex] : nullptr;
    if (!pSource)
        pSource = GetFrame(nIndex);
    if (!pSource || !pSource->m_pData)
        return nullptr;
    std::unique_ptr<MCImage> image(new (std::nothrow) MCImage(*pSource));
    if (!image || !image->m_pData)
        return nullptr;

    // Every image reaches the depth the frame is written in, so the layout below never reads
    // another depth's pixels.
    MCImage& w = *image;
    bool ok = true;
    switch (kind) {
    case FrameKind::RGB:
    case FrameKind::YBRFull:
        ok = w.ConvertTo24Bit() != 0 && Interleave(w);
        if (ok && kind == FrameKind::YBRFull)
            ok = w.ConvertToYBRFull(false) != 0;
        ok = ok && w.Header()->Bits() == 24;
        break;
    case FrameKind::ARGB:
        // Gray 32-bit samples are not colours: they become gray RGB first.
        if (IsGray32Image(*w.Header()))
            ok = w.ConvertTo24Bit() != 0;
        ok = ok && Interleave(w) && w.ConvertTo32Bit() != 0;
        ok = ok && w.Header()->Bits() == 32 && !IsGray32Image(*w.Header());
        break;
    case FrameKind::Monochrome:
        if (IsSigned8Gray() && w.Header()->Bits() == 16 && !w.HasColorPalette()) {
            // Signed samples go back to bytes by their value, never through a window.
            ok = NarrowToSigned8(w);
        } else if (m_nBitsAllocated == 8) {
            // Colours become their luminance, samples go through the image's window.
            const BYTE bits = w.Header()->Bits();
            if (bits == 8 && w.HasColorPalette())
                ok = w.ConvertTo24Bit() != 0;
            ok = ok && Interleave(w);
            const BYTE now = w.Header()->Bits();
            if (ok && (now == 24 || (now == 32 && !IsGray32Image(*w.Header()))))
                ok = w.ConvertToGray() != 0;
            ok = ok && w.ConvertTo8Bit() != 0 && w.ConvertToGray() != 0 && w.Header()->Bits() == 8;
        } else if (m_nBitsAllocated == 12 || m_nBitsAllocated == 16) {
            ok = Interleave(w) && w.ConvertTo16Bit() != 0 && w.Header()->Bits() == 16;
        } else if (m_nBitsAllocated == 32) {
            ok = IsGray32Image(*w.Header());
        } else {
            ok = false; // no frame layout for this depth
        }
        break;
    case FrameKind::Palette:
        ok = Interleave(w) && w.ConvertToPaletted() != 0;
        ok = ok && (w.Header()->Bits() == 8 || w.Header()->Bits() == 16);
        break;
    }
    if (!ok)
        return nullptr;

    const MCIMAGEHEADER* h = w.Header();
    if (h->Width() != m_nColumns || h->Height() != m_nRows) {
        // Indices are never interpolated.
        if (!w.Resize(m_nColumns, m_nRows, kind == FrameKind::Palette ? 0 : 1))
            return nullptr;
        h = w.Header();
        if (h->Width() != m_nColumns || h->Height() != m_nRows)
            return nullptr;
    }
    return image.release();
}

bool CDicomFile::LayOutFrame(const MCImage& image, FrameKind kind, BYTE* pOut, std::uint64_t nBytes) const
{
    const MCIMAGEHEADER* h = image.Header();
    const std::uint64_t n = std::uint64_t{m_nRows} * m_nColumns;
    if (!h || h->Width() != m_nColumns || h->Height() != m_nRows)
        return false;
    const bool bPlanar = m_nPlanarConfiguration != 0;
    switch (kind) {
    case FrameKind::RGB:
    case FrameKind::YBRFull: {
        const BYTE* p = PixelsOf(image, 3 * n);
        if (!p || nBytes != 3 * n)
            return false;
        if (!bPlanar) {
            std::memcpy(pOut, p, static_cast<std::size_t>(3 * n));
        } else {
            for (std::uint64_t k = 0; k < n; ++k)
                for (int c = 0; c < 3; ++c)
                    pOut[c * n + k] = p[3 * k + c];
        }
        return true;
    }
    case FrameKind::ARGB: {
        const BYTE* p = PixelsOf(image, 4 * n);
        if (!p || nBytes != 4 * n)
            return false;
        // The image holds R, G, B, fourth sample; the frame A, R, G, B.
        static constexpr int kOrder[4] = {3, 0, 1, 2};
        for (std::uint64_t k = 0; k < n; ++k)
            for (int c = 0; c < 4; ++c) {
                const std::uint64_t at = bPlanar ? c * n + k : 4 * k + c;
                pOut[at] = p[4 * k + kOrder[c]];
            }
        return true;
    }
    case FrameKind::Monochrome: {
        if (m_nBitsAllocated == 12) {
            const BYTE* p = PixelsOf(image, 2 * n);
            if (!p || nBytes != n * 12 / 8)
                return false;
            std::uint64_t at = 0;
            std::uint64_t k = 0;
            for (; k + 1 < n; k += 2) {
                const std::uint16_t s0 = LoadU16(p + 2 * k);
                const std::uint16_t s1 = LoadU16(p + 2 * k + 2);
                pOut[at++] = static_cast<BYTE>(s0 & 0xFF);
                pOut[at++] = static_cast<BYTE>(((s0 >> 8) & 0x0F) | ((s1 & 0x0F) << 4));
                pOut[at++] = static_cast<BYTE>((s1 >> 4) & 0xFF);
            }
            // An odd count leaves room for the low byte of the last sample only, as readers
            // of such frames expect.
            if (k < n && at < nBytes)
                pOut[at] = static_cast<BYTE>(LoadU16(p + 2 * k) & 0xFF);
            return true;
        }
        const std::uint64_t bytes = n * (m_nBitsAllocated / 8);
        const BYTE* p = PixelsOf(image, bytes);
        if (!p || nBytes != bytes || h->Bits() != m_nBitsAllocated)
            return false;
        std::memcpy(pOut, p, static_cast<std::size_t>(bytes));
        return true;
    }
    case FrameKind::Palette: {
        // Indices in the data set's sample width: 8-bit indices widen to 16 bits; wider
        // indices never narrow to 8.
        const BYTE bits = h->Bits();
        if (nBytes != n * (m_nBitsAllocated / 8) || (m_nBitsAllocated != 8 && m_nBitsAllocated != 16))
            return false;
        const BYTE* p = PixelsOf(image, n * (bits / 8));
        if (!p || (m_nBitsAllocated == 8 && bits != 8))
            return false;
        if (bits == m_nBitsAllocated)
            std::memcpy(pOut, p, static_cast<std::size_t>(nBytes));
        else
            for (std::uint64_t k = 0; k < n; ++k)
                StoreU16(pOut + 2 * k, p[k]);
        return true;
    }
    }
    return false;
}

bool CDicomFile::FrameLiesAsWritten(const MCImage& image, FrameKind kind) const
{
    const MCIMAGEHEADER* h = image.Header();
    return kind == FrameKind::Monochrome && m_nBitsAllocated == 16 && image.m_pData && h && h->Bits() == 16
           && !image.HasColorPalette() && !IsColorImage(h) && h->Width() == m_nColumns && h->Height() == m_nRows;
}

bool CDicomFile::EncodeNativeFrames(std::vector<MCImage*>& arrFrames, CDicomTag7FE0* pPixelData, FrameKind kind)
{
    const std::uint64_t bytes = EncodedFrameBytes(kind);
    // Every frame must exist: no frames, or frames that no length field can hold, are refused
    // rather than written as short pixel data.
    if (!pPixelData || bytes == 0 || bytes > INT_MAX || m_nFrames == 0 || bytes * m_nFrames >= kUndefinedLength - 1)
        return false;
    std::unique_ptr<MCImage> first;
    for (UINT j = 0; j < m_nFrames; ++j) {
        // A 16-bit gray frame of the data set's size is laid out from where it lies: the
        // working copy would be the same samples.
        const MCImage* pSource = j < arrFrames.size() ? arrFrames[j] : nullptr;
        if (!pSource)
            pSource = GetFrame(j);
        const bool bAsItStands = pSource && FrameLiesAsWritten(*pSource, kind);
        CMallocPtr<BYTE> buffer;
        if (!bAsItStands || !m_bLetEncodedFramesGo || j >= arrFrames.size() || arrFrames[j] != pSource
            || PixelsOf(*pSource, bytes) == nullptr) {
            buffer.reset(static_cast<BYTE*>(std::malloc(static_cast<std::size_t>(bytes))));
            if (!buffer)
                return false;
        }
        if (bAsItStands) {
            // A frame handed over becomes the pixel data's frame in its own block: its samples
            // move to the block's start, where its header was, and no new block is taken.
            if (!buffer) {
                MCImage& frame = *arrFrames[j];
                BYTE* pBlock = frame.m_pData;
                std::memmove(pBlock, PixelsOf(frame, bytes), static_cast<std::size_t>(bytes));
                pPixelData->AddFrame(pBlock, static_cast<int>(bytes));
                frame.m_pData = nullptr;
                frame.m_nSize = 0;
                continue;
            }
            if (!LayOutFrame(*pSource, kind, buffer.get(), bytes))
                return false;
            pPixelData->AddFrame(buffer.release(), static_cast<int>(bytes));
            if (m_bLetEncodedFramesGo && j < arrFrames.size() && arrFrames[j] == pSource) {
                std::free(arrFrames[j]->m_pData);
                arrFrames[j]->m_pData = nullptr;
                arrFrames[j]->m_nSize = 0;
            }
            continue;
        }
        std::unique_ptr<MCImage> image(WorkingFrame(arrFrames, j, kind));
        if (!image || !LayOutFrame(*image, kind, buffer.get(), bytes))
            return false;
        pPixelData->AddFrame(buffer.release(), static_cast<int>(bytes));
        if (j == 0)
            first = std::move(image);
    }
    return kind != FrameKind::Palette || WritePaletteLut(first.get());
}

bool CDicomFile::EncodeNativeRGB(std::vector<MCImage*>& arrFrames, CDicomTag7FE0* pPixelData)
{
    return EncodeNativeFrames(arrFrames, pPixelData, FrameKind::RGB);
}

bool CDicomFile::EncodeNativeARGB(std::vector<MCImage*>& arrFrames, CDicomTag7FE0* pPixelData)
{
    return EncodeNativeFrames(arrFrames, pPixelData, FrameKind::ARGB);
}

bool CDicomFile::EncodeNativeMonochrome(std::vector<MCImage*>& arrFrames, CDicomTag7FE0* pPixelData)
{
    return EncodeNativeFrames(arrFrames, pPixelData, FrameKind::Monochrome);
}

bool CDicomFile::EncodeNativePalette(std::vector<MCImage*>& arrFrames, CDicomTag7FE0* pPixelData)
{
    return EncodeNativeFrames(arrFrames, pPixelData, FrameKind::Palette);
}

bool CDicomFile::WritePaletteLut(const MCImage* pImage)
{
    if (!pImage || !pImage->m_pData)
        return false;
    if (FindTag(kRedPaletteColorLookupTableData))
        return true; // stored tables stay as they are
    if (!IsPaletteColor())
        return false;
    const MCIMAGEHEADER* h = pImage->Header();
    std::uint32_t entries = h->Bits() == 8 ? 256 : h->Bits() == 16 ? h->PaletteEntries() : 0;
    entries = std::min<std::uint32_t>(entries, 65536);
    if (entries == 0 || ImagePixelOffset(*h) > pImage->m_nSize)
        return false; // no palette to write

    constexpr DicomTagKey kDescriptors[] = {kRedPaletteColorLookupTableDescriptor,
                                            kGreenPaletteColorLookupTableDescriptor,
                                            kBluePaletteColorLookupTableDescriptor};
    constexpr DicomTagKey kTables[] = {kRedPaletteColorLookupTableData, kGreenPaletteColorLookupTableData,
                                       kBluePaletteColorLookupTableData};
    for (WORD c = 0; c < 3; ++c) {
        std::uint32_t n = entries;
        WORD count = static_cast<WORD>(n == 65536 ? 0 : n);
        if (m_nBitsAllocated != 16 && count == 0)
            count = 256;
        WORD bitsPerEntry = 16;
        const DicomTagKey descriptorKey = kDescriptors[c];
        const CDicomTag* pDescriptor = FindTag(descriptorKey);
        bool bWriteDescriptor = !pDescriptor || pDescriptor->m_Data.LengthInUse() == 0;
        if (pDescriptor && pDescriptor->m_Data.LengthInUse() == 6 && pDescriptor->m_Data.m_pData) {
            const BYTE* d = pDescriptor->m_Data.m_pData;
            const WORD stored = LoadU16(d);
            bitsPerEntry = LoadU16(d + 4);
            const std::uint32_t storedEntries = stored == 0 ? 65536 : stored;
            if (storedEntries <= n) {
                n = storedEntries;
            } else {
                // The image has fewer entries than the descriptor announces: the table gets
                // the image's entries and the descriptor their count.
                count = static_cast<WORD>(n);
                bWriteDescriptor = true;
            }
            if (bWriteDescriptor) {
                const BYTE bytes[6] = {static_cast<BYTE>(count),        static_cast<BYTE>(count >> 8),       d[2], d[3],
                                       static_cast<BYTE>(bitsPerEntry), static_cast<BYTE>(bitsPerEntry >> 8)};
                const CDicomTag descriptor(descriptorKey, 6, bytes);
                if (!descriptor.m_Data.m_pData || !SetTag(&descriptor))
                    return false;
                bWriteDescriptor = false;
            }
        }
        if (bWriteDescriptor) {
            const BYTE bytes[6] = {static_cast<BYTE>(count), static_cast<BYTE>(count >> 8), 0, 0, 16, 0};
            const CDicomTag descriptor(descriptorKey, 6, bytes);
            if (!descriptor.m_Data.m_pData || !SetTag(&descriptor))
                return false;
        }

        const BYTE* pPalette = h->Palette();
        std::vector<BYTE> table;
        try {
            table.resize(bitsPerEntry == 16 ? 2 * std::size_t{n} : n);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (std::uint32_t k = 0; k < n; ++k) {
            const BYTE component = pPalette[4 * std::size_t{k} + c];
            if (bitsPerEntry == 16)
                StoreU16(table.data() + 2 * std::size_t{k}, static_cast<std::uint16_t>(component << 8));
            else
                table[k] = component;
        }
        CDicomTag data(kTables[c]);
        if (!data.SetValue(table.data(), static_cast<DWORD>(table.size())))
            return false;
        data.SetVR(bitsPerEntry == 16 ? QStringLiteral("OW") : QStringLiteral("OB"));
        data.PadToEven();
        if (!SetTag(&data))
            return false;
    }
    return true;
}

void CDicomFile::SetNumberOfFrames(UINT nFrames)
{
    char text[16];
    const auto result = std::to_chars(text, text + sizeof text, nFrames);
    CDicomTag tag(kNumberOfFrames);
    tag.SetValue(text, static_cast<DWORD>(result.ptr - text));
    tag.PadToEven();
    SetTag(&tag);
    m_nFrames = nFrames;
}

bool CDicomFile::EncodeFrameItems(CDicomTag7FE0* pPixelData, std::vector<MCImage*>& arrFrames,
                                  const EncodedLayout& layout, const CodecEntry& codec,
                                  std::unique_ptr<MCImage>* pFirst)
{
    const FrameGeometry g = GetFrameGeometry();
    const std::uint64_t nBytes = EncodedFrameBytes(layout.kind);
    const UINT nCount = layout.nCount;
    if (nCount == 0 || nBytes == 0 || nBytes > INT_MAX)
        return false;
    std::vector<DWORD> offsets;
    try {
        offsets.assign(nCount, 0);
        for (std::size_t i = 0; i <= nCount; ++i)
            if (!pPixelData->AddChild(new CDicomTag(kItem)))
                return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Frames whose native layout is the image's own pixels are coded from the image; others
    // are laid out in one buffer first.
    const bool bAsImage = (layout.kind == FrameKind::RGB && g.nPlanar == 0)
                          || (layout.kind == FrameKind::Monochrome && m_nBitsAllocated != 12);
    CMallocPtr<BYTE> native;
    std::uint64_t running = 0;
    for (UINT j = 0; j < nCount; ++j) {
        std::unique_ptr<MCImage> image(WorkingFrame(arrFrames, j, layout.kind));
        if (!image || (layout.nImageBits != 0 && image->Header()->Bits() != layout.nImageBits))
            return false;
        const BYTE* pNative = nullptr;
        if (bAsImage && image->Header()->Bits() == (layout.kind == FrameKind::RGB ? 24 : m_nBitsAllocated))
            pNative = PixelsOf(*image, nBytes);
        if (!pNative) {
            if (!native)
                native.reset(static_cast<BYTE*>(std::malloc(static_cast<std::size_t>(nBytes))));
            if (!native || !LayOutFrame(*image, layout.kind, native.get(), nBytes))
                return false;
            pNative = native.get();
        }
        BYTE* pStream = nullptr;
        std::size_t length = 0;
        if (!codec.encode(pNative, static_cast<std::size_t>(nBytes), g, layout, &pStream, &length))
            return false;
        CMallocPtr<BYTE> stream(pStream);
        if (length % 2 != 0) {
            // Items hold an even number of bytes; the pad follows the end of the stream.
            BYTE* pGrown = static_cast<BYTE*>(std::realloc(stream.get(), length + 1));
            if (!pGrown)
                return false;
            stream.release();
            stream.reset(pGrown);
            pGrown[length++] = 0;
        }
        if (length == 0 || running + 8 + length > 0xFFFFFFFEu)
            return false; // the offsets and item lengths are 32-bit
        CDicomTag* pItem = pPixelData->m_arrChildren[j + 1];
        pItem->m_Data.m_dwLength = static_cast<DWORD>(length);
        pItem->m_Data.m_pData = stream.release(); // the item's now
        offsets[j] = static_cast<DWORD>(running);
        running += 8 + length;
        if (j == 0 && pFirst)
            *pFirst = std::move(image);
    }

    BYTE* pTable = static_cast<BYTE*>(std::malloc(4 * offsets.size()));
    if (!pTable)
        return false;
    for (std::size_t j = 0; j < offsets.size(); ++j)
        for (int b = 0; b < 4; ++b)
            pTable[4 * j + b] = static_cast<BYTE>(offsets[j] >> (8 * b));
    pPixelData->m_arrChildren[0]->m_Data.m_pData = pTable;
    pPixelData->m_arrChildren[0]->m_Data.m_dwLength = static_cast<DWORD>(4 * offsets.size());
    return true;
}

bool CDicomFile::NativeFrameKind(FrameKind& kind) const
{
    // The same choice EncodePixelData makes.
    if (IsRGB())
        kind = FrameKind::RGB;
    else if (IsARGB())
        kind = FrameKind::ARGB;
    else if (IsMonochrome1() || IsMonochrome2())
        kind = FrameKind::Monochrome;
    else if (IsPaletteColor())
        kind = FrameKind::Palette;
    else
        return false;
    return true;
}

bool CDicomFile::LayOutNativeFrame(const MCImage& image, std::vector<BYTE>& buffer, const BYTE*& pBytes,
                                   std::uint64_t& nBytes)
{
    FrameKind kind{};
    if (FindEncodeTarget() || !NativeFrameKind(kind) || !image.m_pData || !image.Header())
        return false;
    nBytes = EncodedFrameBytes(kind);
    if (nBytes == 0 || nBytes > INT_MAX)
        return false;
    // A 16-bit gray frame of the data set's size is written as it lies (EncodeNativeFrames).
    const bool bAsItStands = FrameLiesAsWritten(image, kind);
    if (bAsItStands && (pBytes = PixelsOf(image, nBytes)) != nullptr)
        return true;
    try {
        buffer.resize(static_cast<std::size_t>(nBytes));
    } catch (const std::bad_alloc&) {
        return false;
    }
    pBytes = buffer.data();
    if (bAsItStands)
        return LayOutFrame(image, kind, buffer.data(), nBytes);
    // The conversions only read the data set, so lanes may lay out their frames at once.
    std::vector<MCImage*> one{const_cast<MCImage*>(&image)};
    std::unique_ptr<MCImage> working;
    try {
        working.reset(WorkingFrame(one, 0, kind));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return working && LayOutFrame(*working, kind, buffer.data(), nBytes);
}
