// The data set parser: elements, sequences, items and pixel data from the read buffer, in
// the encoding the flags describe, with the tolerant stop rules at the top level.
#include "dicom/CDicomHeader.h"

#include "dicom/ByteSwap.h"
#include "dicom/CDicomTag.h"
#include "dicom/DicomAlloc.h"
#include "dicom/DicomTags.h"
#include "platform/MallocPtr.h"
#include "platform/ParallelFor.h"
#include "platform/ProcessHeap.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace dicomtag;

namespace {

/// Sequences nested deeper than this fail the parse.
constexpr int kMaxSequenceDepth = 128;
/// A header-only read takes values above this size only when the probe uses them, and then
/// straight from the file; all others it passes over.
constexpr DWORD kProbeValueCap = 65536;
/// No frame buffer is larger than an image block may be.
constexpr std::uint64_t kMaxFrameSize = std::uint64_t{1} << 31;

bool IsPixelData(WORD group, WORD element)
{
    return DicomTagKey{group, element} == kPixelData;
}
bool IsPixelData(const CDicomTag* tag)
{
    return tag && IsPixelData(tag->m_wGroup, tag->m_wElement);
}

bool Is(const QString& vr, const char* code)
{
    return vr == QLatin1String(code);
}

/// Values from this size on that are not buffered yet are read from the file straight into
/// their own blocks, never through the read buffer.
constexpr DWORD kDirectValue = 65536;

/// nBytes of the file at nOffset; false when the file ends first or the read fails.
bool ReadAt(int fd, BYTE* pOut, std::uint64_t nBytes, std::int64_t nOffset)
{
    while (nBytes > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(nBytes, std::uint64_t{1} << 30));
        const ssize_t got = pread(fd, pOut, chunk, static_cast<off_t>(nOffset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        pOut += got;
        nBytes -= static_cast<std::uint64_t>(got);
        nOffset += got;
    }
    return true;
}

/// ReadAt through the stream, which may have no descriptor (a stream over memory).
bool ReadStreamAt(std::FILE* pStream, BYTE* pOut, std::uint64_t nBytes, std::int64_t nOffset)
{
    const int fd = fileno(pStream);
    if (fd >= 0)
        return ReadAt(fd, pOut, nBytes, nOffset);
    return fseeko(pStream, static_cast<off_t>(nOffset), SEEK_SET) == 0
           && std::fread(pOut, 1, static_cast<std::size_t>(nBytes), pStream) == nBytes;
}

/// Deletes the element unless ownership was released.
using CTagPtr = std::unique_ptr<CDicomTag>;

/// The trimmed text of a group 0008 element, found as FindTag finds it (elements held aside
/// included), so a long list of later elements costs nothing.
QString Group8Text(const CTagArray& tags, DicomTagKey key, bool decode, const QString& charset)
{
    const CDicomTag* tag = tags.FindTag(key);
    if (!tag)
        return {};
    const QString text = decode ? tag->GetDisplayText(charset) : tag->GetValueText();
    qsizetype first = 0, last = text.size();
    while (first < last && text[first] == QLatin1Char(' '))
        ++first;
    while (last > first && text[last - 1] == QLatin1Char(' '))
        --last;
    return text.mid(first, last - first);
}

/// Whether a header-only read uses the element's value: the transfer syntax, the texts the
/// vendor rules compare, and the image module attributes the pixel module takes.
bool ProbeUsesValue(DicomTagKey key)
{
    static constexpr DicomTagKey kUsed[] = {kTransferSyntaxUID,
                                            kSpecificCharacterSet,
                                            kModality,
                                            kManufacturer,
                                            kSamplesPerPixel,
                                            kPhotometricInterpretation,
                                            kPlanarConfiguration,
                                            kNumberOfFrames,
                                            kRows,
                                            kColumns,
                                            kPixelSpacing,
                                            kPixelAspectRatio,
                                            kBitsAllocated,
                                            kBitsStored,
                                            kPixelRepresentation,
                                            kWindowCenter,
                                            kWindowWidth,
                                            kRescaleIntercept,
                                            kRescaleSlope};
    return std::find(std::begin(kUsed), std::end(kUsed), key) != std::end(kUsed);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Primitive reads

bool CDicomHeader::ReadTagNumber(std::FILE* pStream, WORD* pwGroup, WORD* pwElement)
{
    if (!EnsureBuffered(pStream, 4))
        return false;
    const BYTE* p = BufferAt();
    if (m_bLittleEndian) {
        *pwGroup = static_cast<WORD>(p[0] | (p[1] << 8));
        *pwElement = static_cast<WORD>(p[2] | (p[3] << 8));
    } else {
        *pwGroup = static_cast<WORD>((p[0] << 8) | p[1]);
        *pwElement = static_cast<WORD>((p[2] << 8) | p[3]);
    }
    m_nPosition += 4;
    return true;
}

namespace {

WORD Read16(const BYTE* p, bool littleEndian)
{
    return littleEndian ? static_cast<WORD>(p[0] | (p[1] << 8)) : static_cast<WORD>((p[0] << 8) | p[1]);
}

DWORD Read32(const BYTE* p, bool littleEndian)
{
    if (littleEndian)
        return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16)
               | (static_cast<DWORD>(p[3]) << 24);
    return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) | (static_cast<DWORD>(p[2]) << 8)
           | static_cast<DWORD>(p[3]);
}

} // namespace

bool CDicomHeader::ReadElement(std::FILE* pStream, CDicomTag* pTag)
{
    ++m_nNodeCount;
    if (m_bExplicitVR) {
        if (!EnsureBuffered(pStream, 4))
            return false;
        const BYTE* p = BufferAt();
        pTag->SetVR(SharedVRText(reinterpret_cast<const char*>(p), 2));
        const WORD shortLength = Read16(p + 2, m_bLittleEndian);
        m_nPosition += 4;
        DWORD longLength = 0;
        if (shortLength == 0 && IsLongLengthVR(pTag->m_VR.m_strVR)) {
            if (!EnsureBuffered(pStream, 4))
                return false;
            longLength = Read32(BufferAt(), m_bLittleEndian);
            m_nPosition += 4;
        }
        pTag->m_Data.m_wLength = shortLength;
        pTag->m_Data.m_dwLength = longLength;
    } else {
        if (!EnsureBuffered(pStream, 4))
            return false;
        pTag->m_Data.m_wLength = 0;
        pTag->m_Data.m_dwLength = Read32(BufferAt(), m_bLittleEndian);
        m_nPosition += 4;
    }
    pTag->m_nFilePosition = m_nPosition;
    return true;
}

bool CDicomHeader::ReadsValueFromFile(std::FILE* pStream, const CDicomTag* pTag, DWORD nLength) const
{
    if (!pStream || nLength == kUndefinedLength)
        return false;
    const std::int64_t end = m_nPosition + static_cast<std::int64_t>(nLength);
    const bool buffered = m_nPosition >= m_nBufferStart && end <= m_nBuffered;
    if (IsPixelData(pTag) && !pTag->m_pParent) {
        // Frames are read in parallel, which needs the file's descriptor.
        if (fileno(pStream) < 0)
            return false;
        return end == m_nFileSize || (!buffered && nLength >= kDirectValue);
    }
    return !buffered && nLength >= kDirectValue;
}

bool CDicomHeader::PrepareValue(std::FILE* pStream, const CDicomTag* pTag, DWORD nLength)
{
    if (nLength == kUndefinedLength)
        return false;
    if (ReadsValueFromFile(pStream, pTag, nLength))
        return m_nPosition >= 0 && m_nPosition + static_cast<std::int64_t>(nLength) <= m_nFileSize;
    return EnsureBuffered(pStream, nLength);
}

bool CDicomHeader::ReadElementValue(std::FILE* pStream, CDicomTag* pTag)
{
    pTag->m_nFilePosition = m_nPosition;
    const DWORD length = pTag->m_Data.LengthInUse();
    if (length == kUndefinedLength)
        return false;
    const bool topPixelData = IsPixelData(pTag) && !pTag->m_pParent;
    const bool direct = ReadsValueFromFile(pStream, pTag, length);
    if (direct ? m_nPosition + static_cast<std::int64_t>(length) > m_nFileSize : !EnsureBuffered(pStream, length))
        return false;
    const BYTE* source = direct ? nullptr : BufferAt();

    if (topPixelData) {
        auto* pixels = dynamic_cast<CDicomTag7FE0*>(pTag);
        if (!pixels)
            return false;
        // Sizes come from the file: computed wide, checked against the element's own bytes,
        // so nothing is copied from past the element.
        const FrameGeometry geometry = GetFrameGeometry();
        if (geometry.nFrameBytes == 0 || geometry.nFrameBytes > kMaxFrameSize * 3)
            return false;
        std::uint64_t frameSize = geometry.nFrameBytes;
        if (IsYBRFull422())
            frameSize = frameSize * 2 / 3;
        if (frameSize == 0 || frameSize >= kMaxFrameSize)
            return false;
        // The frame count is cut to the frames the element holds. An element a little
        // shorter than one frame (its last row cut) still gives one frame, zero-filled past its
        // bytes; one that holds far less gives none, so the memory a file makes us take stays
        // in proportion to its size.
        std::uint64_t frames = std::min<std::uint64_t>(m_nFrames, length / frameSize);
        if (frames == 0 && m_nFrames != 0) {
            const std::uint64_t rowBytes = (frameSize + m_nRows - 1) / m_nRows;
            const std::uint64_t shortfall = frameSize - length;
            if (shortfall <= rowBytes && shortfall <= length)
                frames = 1;
        }
        m_nFrames = static_cast<std::uint32_t>(frames);
        const std::size_t swapUnit = !m_bLittleEndian && Is(pTag->m_VR.Effective(), "OW")
                                         ? PixelSwapUnit(m_nBitsAllocated)
                                         : 1;
        // The element is swapped as one run of units: with frames of an odd byte count (8-bit
        // samples in 16-bit words) a frame begins or ends inside a unit it shares with its
        // neighbour, so such a frame is swapped within the whole units around it.
        const bool bSharedUnits = swapUnit > 1 && frameSize % swapUnit != 0;
        // Frames a layer above reads itself as it needs them: no byte is read, or memory taken,
        // for them now; the file stays open for them.
        if (m_bDeferNativeFrames && direct && frames > 1 && swapUnit == 1 && pixels->m_arrFrames.empty()
            && m_nBitsAllocated == 16 && m_nSamplesPerPixel == 1 && !IsPaletteColor() && frames * frameSize <= length
            && m_nDeferredFd < 0) {
            const int kept = fcntl(fileno(pStream), F_DUPFD_CLOEXEC, 0);
            if (kept >= 0) {
                try {
                    pixels->m_arrFrames.assign(static_cast<std::size_t>(frames), nullptr);
                    pixels->m_arrFrameSizes.assign(static_cast<std::size_t>(frames), static_cast<int>(frameSize));
                } catch (const std::bad_alloc&) {
                    close(kept);
                    pixels->m_arrFrames.clear();
                    pixels->m_arrFrameSizes.clear();
                    DeleteAllTags();
                    return false;
                }
                pixels->m_nFrameLead = m_nEveryFrameLead;
                m_nDeferredFd = kept;
                m_nDeferredOffset = m_nPosition;
                m_nDeferredFrameBytes = frameSize;
                m_nDeferredFrames = static_cast<std::size_t>(frames);
                return true;
            }
        }
        // Every buffer first, in frame order; then the frames' bytes, frames in parallel, each
        // iteration writing only its own buffer.
        // A lone frame's block leaves the room asked for in front of the frame; so does every
        // frame's where a layer above asked that of many.
        const std::size_t frameLead = !pixels->m_arrFrames.empty() ? 0
                                      : frames == 1                ? m_nLoneFrameLead
                                                                   : m_nEveryFrameLead;
        std::vector<CMallocPtr<BYTE>> buffers;
        try {
            buffers.reserve(static_cast<std::size_t>(frames));
        } catch (const std::bad_alloc&) {
            DeleteAllTags();
            return false;
        }
        for (std::uint64_t i = 0; i < frames; ++i) {
            buffers.emplace_back(static_cast<BYTE*>(DicomMalloc(frameLead + static_cast<std::size_t>(frameSize))));
            if (!buffers.back()) {
                DeleteAllTags();
                return false;
            }
            AdviseHugePages(buffers.back().get(), frameLead + static_cast<std::size_t>(frameSize));
        }
        const int fd = direct ? fileno(pStream) : -1;
        const std::int64_t start = m_nPosition;
        std::atomic<bool> shortRead{false};
        const auto fillShared = [&](BYTE* frame, std::uint64_t offset, std::uint64_t copied) {
            const std::uint64_t lead = offset % swapUnit;
            const std::uint64_t begin = offset - lead;
            const std::uint64_t end = std::min<std::uint64_t>(length,
                                                              (offset + copied + swapUnit - 1) / swapUnit * swapUnit);
            CMallocPtr<BYTE> run(static_cast<BYTE*>(DicomMalloc(static_cast<std::size_t>(end - begin))));
            if (!run) {
                shortRead.store(true, std::memory_order_relaxed);
                return;
            }
            if (!direct)
                std::memcpy(run.get(), source + begin, static_cast<std::size_t>(end - begin));
            else if (!ReadAt(fd, run.get(), end - begin, start + static_cast<std::int64_t>(begin)))
                shortRead.store(true, std::memory_order_relaxed);
            SwapUnits(run.get(), end - begin, swapUnit);
            std::memcpy(frame, run.get() + lead, static_cast<std::size_t>(copied));
        };
        const auto fill = [&](std::uint64_t i) {
            BYTE* frame = buffers[static_cast<std::size_t>(i)].get() + frameLead;
            const std::uint64_t offset = i * frameSize;
            const std::uint64_t copied = std::min<std::uint64_t>(frameSize, length - offset);
            if (copied < frameSize)
                std::memset(frame + copied, 0, static_cast<std::size_t>(frameSize - copied));
            if (bSharedUnits) {
                fillShared(frame, offset, copied);
                return;
            }
            if (!direct)
                std::memcpy(frame, source + offset, static_cast<std::size_t>(copied));
            else if (!ReadAt(fd, frame, copied, start + static_cast<std::int64_t>(offset)))
                shortRead.store(true, std::memory_order_relaxed);
            // Swapped in the copy, so the read buffer stays as the file is and a retry in the
            // other VR encoding sees the same bytes.
            SwapUnits(frame, copied, swapUnit);
        };
        if (frames == 1)
            fill(0);
        else
            parallel_for(std::uint64_t{0}, frames, fill);
        if (shortRead.load())
            return false; // the file is shorter than it was
        if (frameLead != 0)
            pixels->m_nFrameLead = frameLead;
        for (CMallocPtr<BYTE>& frame : buffers)
            pixels->AddFrame(frame.release() + frameLead, static_cast<int>(frameSize));
        return true;
    }

    if (direct) {
        // The value's own block, with room for the pad byte of an odd length.
        CMallocPtr<BYTE> value(static_cast<BYTE*>(DicomMalloc(std::size_t{length} + (length & 1))));
        AdviseHugePages(value.get(), length);
        if (!value || !ReadStreamAt(pStream, value.get(), length, m_nPosition))
            return false;
        if (!m_bLittleEndian)
            SwapUnits(value.get(), length, SwapUnitOfVR(pTag->m_VR.Effective()));
        return pTag->AdoptValue(value.release(), length);
    }
    if (m_bLittleEndian)
        return pTag->SetValue(source, length);
    const std::size_t unit = SwapUnitOfVR(pTag->m_VR.Effective());
    if (unit == 1)
        return pTag->SetValue(source, length);
    CMallocPtr<BYTE> copy(static_cast<BYTE*>(DicomMalloc(length)));
    if (!copy) {
        DeleteAllTags();
        return false;
    }
    std::memcpy(copy.get(), source, length);
    SwapUnits(copy.get(), length, unit);
    return pTag->SetValue(copy.get(), length);
}

bool CDicomHeader::ReadDeferredFrame(std::size_t nIndex, BYTE* pOut) const
{
    if (m_nDeferredFd < 0 || nIndex >= m_nDeferredFrames || !pOut)
        return false;
    return ReadAt(m_nDeferredFd, pOut, m_nDeferredFrameBytes,
                  m_nDeferredOffset + static_cast<std::int64_t>(nIndex * m_nDeferredFrameBytes));
}

bool CDicomHeader::ReadLargeValueHeaderOnly(std::FILE* pStream, CDicomTag* pTag)
{
    pTag->m_nFilePosition = m_nPosition;
    const DWORD length = pTag->m_Data.LengthInUse();
    if (length == kUndefinedLength || !pStream || m_nPosition + static_cast<std::int64_t>(length) > m_nFileSize)
        return false;
    if (!ProbeUsesValue(pTag->Key()))
        return true; // passed over: the lengths stay, the bytes are never read
    const int fd = fileno(pStream);
    CMallocPtr<BYTE> value(static_cast<BYTE*>(DicomMalloc(length)));
    if (fd < 0 || !value || !ReadAt(fd, value.get(), length, m_nPosition))
        return false;
    if (!m_bLittleEndian)
        SwapUnits(value.get(), length, SwapUnitOfVR(pTag->m_VR.Effective()));
    std::free(pTag->m_Data.m_pData);
    pTag->m_Data.m_pData = value.release();
    return true;
}

bool CDicomHeader::PeekDelimiter(std::FILE* pStream, WORD wElement)
{
    if (!EnsureBuffered(pStream, 4))
        return false;
    const BYTE* p = BufferAt();
    return Read16(p, m_bLittleEndian) == kItem.group && Read16(p + 2, m_bLittleEndian) == wElement;
}

bool CDicomHeader::ReadItemTag(std::FILE* pStream, WORD* pwGroup, WORD* pwElement)
{
    if (!ReadTagNumber(pStream, pwGroup, pwElement))
        return false;
    return DicomTagKey{*pwGroup, *pwElement} == kItem;
}

bool CDicomHeader::ReadItemDelimiter(std::FILE* pStream)
{
    if (!EnsureBuffered(pStream, 8))
        return false;
    const BYTE* p = BufferAt();
    m_nPosition += 8;
    return DicomTagKey{Read16(p, m_bLittleEndian), Read16(p + 2, m_bLittleEndian)} == kItemDelimitationItem
           && Read16(p + 4, m_bLittleEndian) == 0 && Read16(p + 6, m_bLittleEndian) == 0;
}

namespace {

/// A new, empty item node; null when memory runs out. Every item node has the same name and
/// VR, so the dictionary is asked once, not for each of a file's (maybe millions of) items.
CDicomTag* NewItemNode()
{
    static const CDicomTag prototype(kItem);
    try {
        auto* item = new CDicomTag();
        item->m_wGroup = kItem.group;
        item->m_wElement = kItem.element;
        item->m_strName = prototype.m_strName;
        item->m_VR.m_strVR = prototype.m_VR.m_strVR;
        return item;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Encapsulated pixel data

bool CDicomHeader::ReadOffsetTable(std::FILE* pStream, CDicomTag* pPixelData)
{
    WORD group = 0;
    WORD element = 0;
    if (!ReadItemTag(pStream, &group, &element))
        return false;
    CTagPtr item(NewItemNode());
    if (!item || !EnsureBuffered(pStream, 4))
        return false;
    ++m_nNodeCount;
    const DWORD length = Read32(BufferAt(), m_bLittleEndian);
    m_nPosition += 4;
    item->m_nFilePosition = m_nPosition;
    if (length == kUndefinedLength || !PrepareValue(pStream, item.get(), length))
        return false;
    item->m_Data.m_dwLength = length;
    if (length != 0 && !ReadElementValue(pStream, item.get()))
        return false;
    pPixelData->AddChild(item.release());
    m_nPosition += length;
    return true;
}

bool CDicomHeader::ReadFragments(std::FILE* pStream, CDicomTag* pPixelData)
{
    const DWORD pixelLength = pPixelData->m_Data.LengthInUse();
    if (pixelLength == kUndefinedLength) {
        for (;;) {
            WORD group = 0;
            WORD element = 0;
            if (!ReadTagNumber(pStream, &group, &element) || group != kItem.group)
                return false;
            if (element == kSequenceDelimitationItem.element) {
                if (!EnsureBuffered(pStream, 4))
                    return false;
                m_nPosition += 4; // the delimiter's length is not checked
                return true;
            }
            if (element != kItem.element)
                return false;
            m_nPosition -= 4;
            if (!ReadOffsetTable(pStream, pPixelData))
                return false;
            if (m_nPosition == m_nFileSize)
                return true; // no delimiter needed at the file end
        }
    }
    // Defined length: walked by the bytes actually read since the element's value began.
    const std::int64_t start = pPixelData->m_nFilePosition;
    while (m_nPosition - start < static_cast<std::int64_t>(pixelLength)) {
        if (!PeekDelimiter(pStream, kItem.element))
            return false;
        if (!ReadOffsetTable(pStream, pPixelData))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Sequences and items

bool CDicomHeader::ReadSequence(std::FILE* pStream, CDicomTag* pSequence)
{
    if (m_nReadDepth >= kMaxSequenceDepth)
        return false;
    struct DepthGuard
    {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(m_nReadDepth);

    pSequence->m_nFilePosition = m_nPosition;
    const DWORD length = pSequence->m_Data.LengthInUse();
    const QString vr = pSequence->m_VR.Effective();

    // Reads an item's tag and length: a new item node with its length; null when the tag is
    // not an item's, the data ends or memory runs out.
    const auto readItemHeader = [&]() -> CDicomTag* {
        WORD group = 0;
        WORD element = 0;
        if (!ReadItemTag(pStream, &group, &element) || !EnsureBuffered(pStream, 4))
            return nullptr;
        CDicomTag* item = NewItemNode();
        if (!item)
            return nullptr;
        ++m_nNodeCount;
        item->m_Data.m_dwLength = Read32(BufferAt(), m_bLittleEndian);
        m_nPosition += 4;
        item->m_nFilePosition = m_nPosition;
        return item;
    };

    // Nothing inside an item is used by a header-only read: its items are counted, not kept,
    // so a data set of millions of items costs the probe no memory.
    const auto keepItem = [&](CTagPtr& item) {
        if (!m_bHeaderOnly)
            pSequence->AddChild(item.release());
    };
    // An empty item at the read position, counted and passed over without being made, which a
    // header-only read may do as it keeps none; false, with nothing read, for anything else.
    const auto passEmptyItem = [&] {
        if (!m_bHeaderOnly || !EnsureBuffered(pStream, 8))
            return false;
        const BYTE* p = BufferAt();
        if (DicomTagKey{Read16(p, m_bLittleEndian), Read16(p + 2, m_bLittleEndian)} != kItem
            || Read32(p + 4, m_bLittleEndian) != 0)
            return false;
        m_nPosition += 8;
        ++m_nNodeCount;
        return true;
    };

    if (length == kUndefinedLength) {
        for (;;) {
            if (PeekDelimiter(pStream, kSequenceDelimitationItem.element)) {
                if (!EnsureBuffered(pStream, 8))
                    return false;
                m_nPosition += 8;
                return true;
            }
            if (passEmptyItem())
                continue;
            CTagPtr item(readItemHeader());
            if (!item)
                return false;
            const DWORD itemLength = item->m_Data.m_dwLength;
            if (Is(vr, "OB")) {
                item->SetVR(QStringLiteral("OB"));
                if (itemLength != 0) {
                    // A header-only read passes the bytes over: it keeps no item.
                    if (itemLength == kUndefinedLength || m_nPosition + itemLength > m_nFileSize
                        || (!m_bHeaderOnly && !ReadElementValue(pStream, item.get())))
                        return false;
                    item->m_Data.m_dwLength = item->m_Data.LengthInUse();
                }
                m_nPosition += itemLength;
            } else if (Is(vr, "UN")) {
                const bool explicitVR = m_bExplicitVR;
                m_bExplicitVR = false;
                const bool ok = ReadItem(pStream, item.get());
                m_bExplicitVR = explicitVR;
                if (!ok)
                    return false;
            } else if (!ReadItem(pStream, item.get())) {
                pSequence->AddChild(item.release());
                return false;
            }
            keepItem(item);
        }
    }

    // Defined length: walked by the bytes actually read, which may differ from what the
    // items would take when written.
    const std::int64_t start = m_nPosition;
    while (m_nPosition - start < static_cast<std::int64_t>(length)) {
        if (passEmptyItem())
            continue;
        CTagPtr item(readItemHeader());
        if (!item)
            return false;
        if (item->m_Data.m_dwLength != 0 && !ReadItem(pStream, item.get())) {
            pSequence->AddChild(item.release());
            return false;
        }
        keepItem(item);
    }
    // Items that run past the sequence's end make it damaged.
    return m_nPosition - start == static_cast<std::int64_t>(length);
}

bool CDicomHeader::ReadItem(std::FILE* pStream, CDicomTag* pItem)
{
    const DWORD length = pItem->m_Data.m_dwLength;
    if (length == 0)
        return true;
    const bool undefined = length == kUndefinedLength;
    const std::int64_t end = m_nPosition + (undefined ? 0 : static_cast<std::int64_t>(length));

    for (;;) {
        if (undefined) {
            if (PeekDelimiter(pStream, kItemDelimitationItem.element))
                return ReadItemDelimiter(pStream);
        } else if (m_nPosition >= end) {
            return m_nPosition == end;
        }
        WORD group = 0;
        WORD element = 0;
        if (!ReadTagNumber(pStream, &group, &element))
            return false;
        CTagPtr tag;
        try {
            tag.reset(new CDicomTag(group, element));
        } catch (const std::bad_alloc&) {
            return false;
        }
        tag->m_pParent = pItem;
        if (!ReadElement(pStream, tag.get()))
            return false;
        const DWORD tagLength = tag->m_Data.LengthInUse();
        const bool tagUndefined = tagLength == kUndefinedLength;
        const QString vr = tag->m_VR.Effective();

        if (IsPixelData(group, element) && tag->m_Data.m_dwLength == kUndefinedLength) {
            if (!ReadOffsetTable(pStream, tag.get()) || !ReadFragments(pStream, tag.get()))
                return false;
            pItem->AddChild(tag.release());
            if (m_nPosition == m_nFileSize)
                return true;
            continue;
        }
        const bool sequence = Is(vr, "SQ") || (tagUndefined && (!m_bExplicitVR || Is(vr, "UN")))
                              || (tagUndefined && !undefined && Is(vr, "OB"));
        if (sequence) {
            if (!ReadSequence(pStream, tag.get())) {
                if (!undefined)
                    pItem->AddChild(tag.release());
                return false;
            }
            pItem->AddChild(tag.release());
            if (m_nPosition == m_nFileSize)
                return true;
            continue;
        }
        if (tagUndefined || m_nPosition + static_cast<std::int64_t>(tagLength) > m_nFileSize)
            return false;
        if (m_bHeaderOnly && tagLength > kProbeValueCap) {
            // Nothing inside an item is used by a header-only read: passed over unread.
            tag->m_nFilePosition = m_nPosition;
        } else if (!PrepareValue(pStream, tag.get(), tagLength)
                   || (tagLength != 0 && !ReadElementValue(pStream, tag.get()))) {
            return false;
        }
        pItem->AddChild(tag.release());
        m_nPosition += tagLength;
    }
}

// ---------------------------------------------------------------------------------------
// The data set

int CDicomHeader::PassOverElement(std::FILE* pStream, WORD wGroup, WORD wElement)
{
    CTagPtr tag;
    try {
        tag.reset(new CDicomTag(wGroup, wElement));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (!ReadElement(pStream, tag.get()))
        return -1;
    const DWORD length = tag->m_Data.LengthInUse();
    const bool undefined = length == kUndefinedLength;
    if (!undefined && m_nPosition + static_cast<std::int64_t>(length) > m_nFileSize)
        return -1;
    const QString vr = tag->m_VR.Effective();
    if (undefined) {
        // Only a sequence has an undefined length here; its end is found by reading it.
        if (!Is(vr, "SQ") && m_bExplicitVR && !Is(vr, "UN"))
            return -1;
        if (!ReadSequence(pStream, tag.get()))
            return -1;
    } else if (Is(vr, "SQ")) {
        // Walked for its count; a damaged one is passed over, as a whole read drops it.
        const std::int64_t start = m_nPosition;
        if (!ReadSequence(pStream, tag.get()))
            m_nPosition = start + length;
    } else {
        m_nPosition += length;
    }
    return m_nPosition == m_nFileSize ? 1 : 0;
}

void CDicomHeader::PassOverTail(std::FILE* pStream, WORD wGroup, WORD wElement, bool bStopAfterFragments)
{
    // Every pass reads at least a tag and a length, so the walk ends at the end of the file. A
    // whole read holds elements out of order too (a group length of the pixel data's group, then
    // private elements, say), so they are counted; a tag that repeats the one before ends the walk,
    // so a run of zeros is not walked 8 bytes at a time (a whole read holds one of them at most).
    std::optional<DicomTagKey> previous;
    for (;;) {
        const DicomTagKey key{wGroup, wElement};
        if (previous && *previous == key)
            return;
        previous = key;
        // Where a whole read ends the data set or fails.
        if (wGroup == kItem.group || wGroup == 0x8000 || (wGroup == 0x0000 && StoredTagCount() > 50))
            return;
        if (!IsPixelData(wGroup, wElement)) {
            if (PassOverElement(pStream, wGroup, wElement) != 0)
                return;
        } else {
            CDicomTag pixels(wGroup, wElement);
            if (!ReadElement(pStream, &pixels))
                return;
            const DWORD length = pixels.m_Data.LengthInUse();
            const bool undefined = length == kUndefinedLength;
            if (undefined || !IsUncompressed()) {
                // The offset table and the fragments, each an item passed over by its length: to
                // the sequence delimiter (or the end of the file) for an undefined length, else to
                // the element's end.
                const std::int64_t end = undefined ? m_nFileSize : m_nPosition + static_cast<std::int64_t>(length);
                while (m_nPosition < end) {
                    WORD group = 0;
                    WORD element = 0;
                    if (!ReadTagNumber(pStream, &group, &element) || group != kItem.group)
                        return;
                    if (undefined && element == kSequenceDelimitationItem.element) {
                        if (!EnsureBuffered(pStream, 4))
                            return;
                        m_nPosition += 4;
                        break;
                    }
                    if (element != kItem.element || !EnsureBuffered(pStream, 4))
                        return;
                    const DWORD itemLength = Read32(BufferAt(), m_bLittleEndian);
                    m_nPosition += 4;
                    ++m_nNodeCount;
                    if (itemLength == kUndefinedLength
                        || m_nPosition + static_cast<std::int64_t>(itemLength) > m_nFileSize)
                        return;
                    m_nPosition += itemLength;
                }
                if (bStopAfterFragments)
                    return;
            } else {
                if (m_nPosition + static_cast<std::int64_t>(length) > m_nFileSize)
                    return;
                m_nPosition += length;
            }
            if (m_nPosition >= m_nFileSize)
                return;
        }
        if (!ReadTagNumber(pStream, &wGroup, &wElement))
            return;
    }
}

bool CDicomHeader::ReadDataSet(std::FILE* pStream)
{
    // Elements out of tag order are put in place once at the end, not one by one.
    HoldLateTags();
    const bool ok = ReadDataSetElements(pStream);
    return MergeLateTags() && ok;
}

bool CDicomHeader::ReadDataSetElements(std::FILE* pStream)
{
    m_nReadDepth = 0;
    m_bGroupLengths = false;
    const auto lastIsPixelData = [this] { return !empty() && IsPixelData(back()); };
    const auto holdsPixelData = [this] { return FindTag(kPixelData) != nullptr; };
    // Modality and Manufacturer, for the two vendor cases.
    const auto isVendorObject = [this](const char* modality) {
        return Group8Text(*this, kModality, false, QString()) == QLatin1String(modality)
               && Group8Text(*this, kManufacturer, true, Group8Text(*this, kSpecificCharacterSet, false, QString()))
                      == QLatin1String("Philips");
    };

    WORD group = 0;
    WORD element = 0;
    if (!ReadTagNumber(pStream, &group, &element))
        return false;
    for (;;) {
        // One vendor ends presentation states with a stray item delimiter.
        if (DicomTagKey{group, element} == kItemDelimitationItem && isVendorObject("PR"))
            return size() >= 13;
        if (!m_bGroupLengths && element == 0x0000)
            m_bGroupLengths = true;
        if (m_bHeaderOnly && group >= kPixelData.group) {
            if (!holdsPixelData())
                m_nFrames = 0;
            // What follows is only counted, so that what reading it costs is known; however it
            // ends, the header stands as read.
            PassOverTail(pStream, group, element, isVendorObject("CR"));
            return !empty();
        }
        if (m_bHeaderOnly && group > 0x0028) {
            // A whole read puts elements in tag order, so image module elements that follow a
            // later group still count: a header-only read passes over the later groups, keeping
            // nothing of them, and reads on up to the pixel data.
            const int passed = PassOverElement(pStream, group, element);
            if (passed != 0)
                return passed > 0;
            if (!ReadTagNumber(pStream, &group, &element))
                return false;
            continue;
        }
        if (group == 0x8000 || (group == 0x0000 && StoredTagCount() > 50))
            return holdsPixelData();

        CTagPtr tag;
        try {
            if (IsPixelData(group, element)) {
                if (!MergeLateTags(true)) // the pixel module reads the list in order
                    return false;
                RefreshFromTags(*this);
                // A second pass takes the count a Number of Frames after the pixel data gave.
                if (m_nAgreedFrames > m_nFrames)
                    m_nFrames = m_nAgreedFrames;
                m_nDeclaredFrames = m_nFrames;
                tag.reset(new CDicomTag7FE0);
            } else {
                tag.reset(new CDicomTag(group, element));
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (!ReadElement(pStream, tag.get()))
            return lastIsPixelData();
        const DWORD length = tag->m_Data.LengthInUse();
        const bool undefined = length == kUndefinedLength;
        if (!undefined && m_nPosition + static_cast<std::int64_t>(length) > m_nFileSize) {
            if (lastIsPixelData())
                return true;
            tag->m_Data.m_wLength = 0;
            tag->m_Data.m_dwLength = 0;
            CDicomTag* raw = tag.get();
            if (AppendTag(&raw))
                tag.release();
            return false;
        }

        const QString vr = tag->m_VR.Effective();
        const bool pixelData = IsPixelData(group, element);
        // Encapsulated pixel data is never a sequence of elements, whatever the encoding. A
        // syntax that encapsulates its pixel data has them read as fragments, whether a codec
        // here decodes them or not.
        const bool encapsulated = pixelData && (undefined || IsEncapsulatedSyntax());
        // A header-only read walks a sequence too, keeping none of its items, so that what
        // they would cost is counted.
        if (!encapsulated && (Is(vr, "SQ") || (undefined && (!m_bExplicitVR || Is(vr, "UN"))))) {
            const std::int64_t start = m_nPosition;
            if (ReadSequence(pStream, tag.get())) {
                CDicomTag* raw = tag.get();
                if (!AppendTag(&raw))
                    return false;
                tag.release();
                if (m_nPosition == m_nFileSize)
                    return true;
            } else if (undefined) {
                CDicomTag* raw = tag.get();
                if (AppendTag(&raw))
                    tag.release();
                return false;
            } else {
                tag.reset();
                m_nPosition = start + length;
            }
        } else if (encapsulated) {
            tag->m_nFilePosition = m_nPosition;
            if (!ReadOffsetTable(pStream, tag.get()) || !ReadFragments(pStream, tag.get()))
                return false;
            CDicomTag* raw = tag.get();
            if (!AppendTag(&raw))
                return false;
            tag.release();
            if (m_nPosition == m_nFileSize)
                return true;
            // The bytes after one vendor's computed radiography pixel data are not read.
            if (isVendorObject("CR"))
                return true;
        } else {
            if (m_bHeaderOnly && !undefined && length > kProbeValueCap) {
                if (!ReadLargeValueHeaderOnly(pStream, tag.get()))
                    return lastIsPixelData();
            } else if (undefined || !PrepareValue(pStream, tag.get(), length)
                       || (length != 0 && !ReadElementValue(pStream, tag.get()))) {
                return lastIsPixelData();
            }
            CDicomTag* raw = tag.get();
            if (!AppendTag(&raw))
                return false;
            tag.release();
            if (!m_bHasPreamble && DicomTagKey{group, element} == kTransferSyntaxUID)
                UpdateTransferSyntaxFlags();
            m_nPosition += length;
            if (m_nPosition == m_nFileSize)
                return true;
        }
        if (!ReadTagNumber(pStream, &group, &element))
            return false;
    }
}
